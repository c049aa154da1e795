#pragma once
// A main window on a settings folder of its own ($XDG_CONFIG_HOME in a
// temporary folder), with message boxes and file dialogs answered by the test.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/IniFile.h"
#include "platform/FileDialog.h"
#include "support/FakeKind.h"
#include "support/Recorders.h"
#include "support/TextFiles.h"
#include "widgets/MessageDialog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct ShownMessage {
    QString text;
    MessageDialog::Kind kind;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        configDir = home.path() + "/Pelux/gui_tests/";
        ASSERT_TRUE(QDir().mkpath(configDir));
        Recorders::Clear();
        MessageDialog::SetRecorder([this](const QString& text, MessageDialog::Kind kind) {
            messages.push_back({text, kind});
        });
    }
    void TearDown() override
    {
        FileDialog::SetChooser({});
        w.reset();
        Recorders::Install();
    }

    QString iniPath() const { return configDir + "PeluxTerminal.ini"; }
    void writeSettings(const QByteArray& text) { writeFile(iniPath(), text); }
    static void writeFile(const QString& path, const QByteArray& text) { TextFiles::Write(path, text); }
    static QByteArray readFile(const QString& path) { return TextFiles::Read(path); }

    MainWindow& open()
    {
        w = std::make_unique<MainWindow>();
        return *w;
    }
    // Shows the window and waits for its first activation to finish.
    void activate()
    {
        w->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->firstActivate(); }, 5000));
    }
    FakeKind* capture(int index)
    {
        auto k = std::make_unique<FakeKind>(*w, index);
        FakeKind* raw = k.get();
        w->ReplaceKind(index, std::move(k));
        return raw;
    }
    // The next file dialog answers with `path` (nothing: Cancel) and records
    // how it was set up when it opened.
    void answerDialog(std::optional<QString> path)
    {
        FileDialog::SetChooser([this, path](const FileDialog& d) {
            dialogSeen = {d.FileName, d.InitialDir, d.DefaultExt, d.Filter};
            ++dialogs;
            return path;
        });
    }

    QTemporaryDir home;
    QString configDir;
    std::unique_ptr<MainWindow> w;
    std::vector<ShownMessage> messages;
    struct {
        QString fileName, initialDir, defaultExt, filter;
    } dialogSeen;
    int dialogs = 0;
};
