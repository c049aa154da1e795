// The eight custom buttons and their file, through the real main window.
#include "settings_fixture.h"

#include "platform/ScreenCursor.h"

#include <QApplication>
#include <QPushButton>

namespace {

using CustomButtonsWindow = WindowTest;

// Buttons are looked up by object name, ConfBtn1 to ConfBtn8. A number outside that range gives a
// null pointer.
QPushButton* button(MainWindow& w, int n)
{
    return w.findChild<QPushButton*>(QStringLiteral("ConfBtn%1").arg(n));
}

// The default caption is BtnN. Tooltip and message are the escape text BtnN\r\n with literal
// backslashes, which a send turns into a real CR LF, as the next test shows.
void expectDefaults(MainWindow& w, const std::vector<int>& numbers)
{
    for (int n : numbers) {
        EXPECT_EQ(button(w, n)->text(), QStringLiteral("Btn%1").arg(n));
        EXPECT_EQ(button(w, n)->toolTip(), QStringLiteral("Btn%1\\r\\n").arg(n));
        EXPECT_EQ(w.btnMessage(n), QStringLiteral("Btn%1\\r\\n").arg(n));
    }
}

TEST_F(CustomButtonsWindow, WithoutAFileTheButtonsTakeTheirDefaults)
{
    open();
    EXPECT_EQ(w->form()->ConfigBtnGroup->title(), "Config with ");
    expectDefaults(*w, {1, 2, 3, 4, 5, 6, 7, 8});
}

TEST_F(CustomButtonsWindow, DefaultButtonSendsItsNameAndCrLf)
{
    open();
    activate();
    // The capture takes over the Generic kind's sends and records the bytes and the sender of each
    // one.
    FakeKind* kind = capture(GenericKind);
    QTest::mouseClick(button(*w, 3), Qt::LeftButton);
    ASSERT_EQ(kind->sent.size(), 1u);
    EXPECT_EQ(kind->sent[0], QByteArray("Btn3\r\n"));
    EXPECT_EQ(kind->senders[0], button(*w, 3));
}

TEST_F(CustomButtonsWindow, PartialFileNamedInTheSettingsIsAppliedAtStart)
{
    const QString buttons = home.filePath("panel.ini");
    // The section and key names differ in case ([btn5], caption) and still apply. BTN5 has no
    // Message key, so its default message stays.
    writeFile(buttons, "[BTN1]\nCaption=Reset\nMessage=\\x1BR\n[btn5]\ncaption=Only caption\n");
    writeSettings("[BUTTONS]\nConfig=" + buttons.toUtf8() + "\n");
    open();
    EXPECT_EQ(w->form()->ConfigBtnGroup->title(), "Config with panel.ini");
    EXPECT_EQ(button(*w, 1)->text(), "Reset");
    EXPECT_EQ(button(*w, 1)->toolTip(), "\\x1BR");
    EXPECT_EQ(w->btnMessage(1), "\\x1BR");
    EXPECT_EQ(button(*w, 5)->text(), "Only caption");
    EXPECT_EQ(w->btnMessage(5), "Btn5\\r\\n");
    expectDefaults(*w, {2, 3, 4, 6, 7, 8});
}

TEST_F(CustomButtonsWindow, ChosenFileWithoutExtensionIsTakenAsItIs)
{
    open();
    activate();
    const QString buttons = home.filePath("buttons");
    writeFile(buttons, "[BTN1]\nCaption=Plain\n");
    // The dialog's answer is queued before the menu click opens the dialog.
    answerDialog(buttons);
    w->MenuConfigBtnClick(w->form()->MenuConfigBtn);
    EXPECT_EQ(w->buttonsConfigFile(), buttons);
    EXPECT_EQ(button(*w, 1)->text(), "Plain");
}

TEST_F(CustomButtonsWindow, ChosenFileIsAppliedAndRememberedAndTheDialogIsPutBack)
{
    open();
    activate();
    const QString buttons = home.filePath("mine.ini");
    writeFile(buttons, "[BTN2]\nCaption=Two\nMessage=two\\r\n");
    // The same dialog serves another purpose. Its state is set here so the test can check that it
    // comes back unchanged after the button file is chosen.
    w->openDialog1().FileName = "/last/firmware.bin";
    w->openDialog1().Filter = "ALL Files (*.*)|*.*";

    answerDialog(buttons);
    w->MenuConfigBtnClick(w->form()->MenuConfigBtn);
    EXPECT_EQ(dialogs, 1);
    // No file chosen before: a name pattern and no folder.
    EXPECT_EQ(dialogSeen.fileName, "*.ini");
    EXPECT_EQ(dialogSeen.initialDir, "");
    EXPECT_EQ(dialogSeen.defaultExt, ".ini");
    EXPECT_EQ(dialogSeen.filter, "Inifile|*.ini|All|*.*");
    EXPECT_EQ(w->buttonsConfigFile(), buttons);
    EXPECT_EQ(w->form()->ConfigBtnGroup->title(), "Config with mine.ini");
    EXPECT_EQ(button(*w, 2)->text(), "Two");
    EXPECT_EQ(w->btnMessage(2), "two\\r");
    // Written at once, with every other setting.
    EXPECT_EQ(IniFile(iniPath()).ReadString("BUTTONS", "Config", ""), buttons);
    EXPECT_EQ(IniFile(iniPath()).ReadString("USER", "User1", ""), "PELUX");
    EXPECT_EQ(w->openDialog1().FileName, "/last/firmware.bin");
    EXPECT_EQ(w->openDialog1().InitialDir, "");
    EXPECT_EQ(w->openDialog1().DefaultExt, ".txt");
    EXPECT_EQ(w->openDialog1().Filter, "ALL Files (*.*)|*.*");
    EXPECT_FALSE(ScreenCursor::IsHourglass());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The next time the dialog opens on the chosen file; Cancel changes nothing.
    const QByteArray settingsBefore = readFile(iniPath());
    answerDialog(std::nullopt);
    w->MenuConfigBtnClick(w->form()->MenuConfigBtn);
    EXPECT_EQ(dialogSeen.fileName, buttons);
    EXPECT_EQ(dialogSeen.initialDir, home.path() + "/");
    EXPECT_EQ(w->buttonsConfigFile(), buttons);
    EXPECT_EQ(button(*w, 2)->text(), "Two");
    EXPECT_EQ(readFile(iniPath()), settingsBefore);
    EXPECT_EQ(w->openDialog1().FileName, "/last/firmware.bin");
    EXPECT_EQ(w->openDialog1().Filter, "ALL Files (*.*)|*.*");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CustomButtonsWindow, FailureWhileApplyingIsDroppedAndTheDialogStillPutBack)
{
    open();
    activate();
    // The settings cannot be written: the settings path is a folder.
    ASSERT_TRUE(QDir().mkpath(configDir));
    QFile::remove(iniPath());
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    const QString buttons = home.filePath("b.ini");
    writeFile(buttons, "[BTN1]\nCaption=One\n");
    answerDialog(buttons);
    w->MenuConfigBtnClick(w->form()->MenuConfigBtn);
    EXPECT_EQ(button(*w, 1)->text(), "One");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
    EXPECT_EQ(w->openDialog1().DefaultExt, ".txt");
    EXPECT_EQ(w->openDialog1().Filter, "Text|*.txt|All|*.*");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Removed so that later tests can write their settings again.
    QDir().rmdir(iniPath());
}

TEST_F(CustomButtonsWindow, FileGoneAtTheNextStartGivesDefaultsButKeepsItsName)
{
    writeSettings("[BUTTONS]\nConfig=" + home.filePath("gone.ini").toUtf8() + "\n");
    open();
    EXPECT_EQ(w->form()->ConfigBtnGroup->title(), "Config with gone.ini");
    expectDefaults(*w, {1, 2, 3, 4, 5, 6, 7, 8});
    // Closing writes the settings, and the missing file's name must survive that write.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(IniFile(iniPath()).ReadString("BUTTONS", "Config", ""), home.filePath("gone.ini"));
}

} // namespace
