// A window geometry saved on another screen: restored onto the screen the
// window opens on, while one that fits comes back exactly and is saved back
// unchanged.
#include "settings_fixture.h"

#include "core/IniFile.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

using WindowPlacementTest = WindowTest;

QRect onScreen(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

TEST_F(WindowPlacementTest, GeometryFromALargerScreenComesOntoThisOne)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect saved;
    };
    // Each saved geometry reaches beyond the screen the test runs on.
    const std::vector<Case> cases = {
        {"right and below, larger than the screen", QRect(screen.right() - 100, screen.bottom() - 50, screen.width() + 400, screen.height() + 300)},
        {"on a screen left of this one", QRect(screen.left() - 1500, screen.top() + 20, 700, 420)},
        {"above the screen", QRect(screen.left() + 10, screen.top() - 900, 700, 420)},
        {"wider than the screen only", QRect(screen.left() + 30, screen.top() + 30, screen.width() + 10, 420)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(screen.contains(c.saved));
        w.reset();
        writeSettings(QStringLiteral("[WINDOW]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\n")
                          .arg(c.saved.x()).arg(c.saved.y()).arg(c.saved.width()).arg(c.saved.height())
                          .toUtf8());
        open();
        activate();
        EXPECT_TRUE(screen.contains(w->frameGeometry())) << "frame " << w->frameGeometry().x() << ","
                                                          << w->frameGeometry().y() << " "
                                                          << w->frameGeometry().width() << "x"
                                                          << w->frameGeometry().height();
        // What the user needs of it is on the screen.
        for (QWidget* part : {static_cast<QWidget*>(w->form()->ReceiveMemo), static_cast<QWidget*>(w->form()->ButtonSend),
                              static_cast<QWidget*>(w->form()->PanelConnection)})
            EXPECT_TRUE(screen.contains(onScreen(part))) << part->objectName().toStdString();
        // Moved before it is shrunk: a saved size that the screen holds is kept.
        if (c.saved.width() <= screen.width()) {
            EXPECT_EQ(w->width(), c.saved.width());
        }
        if (c.saved.height() <= screen.height()) {
            EXPECT_EQ(w->height(), c.saved.height());
        }
    }
}

TEST_F(WindowPlacementTest, GeometryThatFitsIsRestoredExactlyAndSavedBackUnchanged)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::vector<QRect> fitting = {
        QRect(screen.left() + 50, screen.top() + 30, 730, 470),
        // Near the bottom right corner, with room for a title bar and borders.
        QRect(screen.right() + 1 - 770, screen.bottom() + 1 - 490, 740, 450),
    };
    for (const QRect& saved : fitting) {
        SCOPED_TRACE(testing::Message() << saved.x() << "," << saved.y());
        ASSERT_TRUE(screen.contains(saved));
        w.reset();
        const QByteArray window = QStringLiteral("[WINDOW]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\n")
                                      .arg(saved.x()).arg(saved.y()).arg(saved.width()).arg(saved.height())
                                      .toUtf8();
        writeSettings(window);
        open();
        activate();
        EXPECT_EQ(QRect(w->pos(), w->size()), saved);
        w->close();
        const IniFile ini(iniPath());
        EXPECT_EQ(ini.ReadInteger("WINDOW", "Left", -1), saved.x());
        EXPECT_EQ(ini.ReadInteger("WINDOW", "Top", -1), saved.y());
        EXPECT_EQ(ini.ReadInteger("WINDOW", "Width", -1), saved.width());
        EXPECT_EQ(ini.ReadInteger("WINDOW", "Height", -1), saved.height());
    }
}

} // namespace
