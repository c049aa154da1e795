#pragma once
// A fresh main window for one serial test: its settings in a folder of its
// own ($XDG_CONFIG_HOME), the recorders cleared, the first activation done.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/Settings.h"
#include "support/Recorders.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

class SerialWindowTest : public ::testing::Test {
protected:
    void SetUp() override { makeWindow(); }

    void makeWindow()
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        w.reset();
        w = std::make_unique<MainWindow>();
        w->FormActivate(w.get());
    }

    // Writes the settings file the window reads.
    void writeSettings(const QByteArray& text)
    {
        QFile f(Settings::SettingsFilePath(w->configDir()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << f.fileName().toStdString();
        f.write(text);
    }
    // A complete "Serial" section: `device` at 921600 baud, 8N1, no flow control.
    void writeSerialSection(const QString& device)
    {
        writeSettings("[Serial]\nDevice=" + device.toUtf8()
                      + "\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
    }
    // Puts `bytes` into the send buffer and sends it through the selected kind.
    void sendBuffer(const QByteArray& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), w->Send().SendData().begin());
        w->Send().SetSendCount(int(bytes.size()));
        w->CurSendBuffer(w->form()->ButtonSend);
    }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
};
