// The settings file through the real main window: what a start reads, what
// a close writes, and what happens when the file cannot be written.
#include "settings_fixture.h"

#include "support/FileAccessGuard.h"
#include "widgets/LabeledEdit.h"

#include <QAction>
#include <QLineEdit>
#include <QSplitter>

namespace {

using SettingsWindow = WindowTest;

TEST_F(SettingsWindow, FirstStartRunsOnDefaultsAndCloseWritesEveryGeneralKey)
{
    // SetUp pointed XDG_CONFIG_HOME at an empty temporary folder, so every value checked before
    // the close must come from the window's built-in defaults.
    ASSERT_FALSE(QFile::exists(iniPath()));
    open();
    activate();
    // The fixture's folder ends in a slash, so the window must keep the trailing slash too.
    EXPECT_EQ(w->configDir(), configDir);
    EXPECT_EQ(w->pos(), QPoint(40, 40));
    EXPECT_EQ(w->size(), QSize(720, 440));
    // 80 pixels cannot show the receive side's boxes and caption: the side
    // takes the smallest width that shows them. The bottom panel's controls
    // of the Generic kind fit in 130.
    const int receiveSide = w->form()->PanelRight->width();
    EXPECT_GT(receiveSide, 80);
    EXPECT_EQ(receiveSide, w->form()->PanelRight->minimumSizeHint().width());
    EXPECT_EQ(w->form()->PanelBottom->height(), 130);
    EXPECT_EQ(w->form()->ReceiveMemo->font().family(), "Courier New");
    EXPECT_EQ(w->form()->ReceiveMemo->font().pointSize(), 10);
    EXPECT_EQ(w->form()->LabeledUserEdit1->font().family(), "Courier New");
    EXPECT_EQ(w->form()->ConfBtn1->font().pointSize(), 10);
    EXPECT_EQ(w->form()->LabeledUserEdit1->text(), "PELUX");
    EXPECT_EQ(w->form()->LabeledUserEdit2->text(), "");
    EXPECT_FALSE(w->form()->HexaMode->isChecked());
    EXPECT_EQ(w->buttonsConfigFile(), "");
    // The window is shown at this point, so a false isVisible means the serial number group itself
    // starts hidden.
    EXPECT_FALSE(w->form()->SerialNbGroup->isVisible());
    EXPECT_EQ(w->Send().Memo1File(), "");
    EXPECT_EQ(w->Send().Memo2File(), "");
    // Generic is the kind in use with no stored setting, and the close below writes it as
    // Interface 0.
    EXPECT_EQ(w->InterfaceIndex(), GenericKind);
    EXPECT_TRUE(w->findChild<QAction*>("GenericMenu")->isChecked());
    EXPECT_TRUE(w->findChild<QAction*>("DriverSpoolMenu")->isVisible());

    // The settings are written while the window closes, and a true result means the close went
    // through, so the file is read only after this line.
    EXPECT_TRUE(w->close());
    const IniFile ini(iniPath());
    struct {
        const char* section;
        const char* key;
        const char* value;
    } const expected[] = {
        {"PATH", "LogName", "PeluxTerminal.log"},
        {"WINDOW", "Left", "40"},       {"WINDOW", "Top", "40"},
        {"WINDOW", "Width", "720"},     {"WINDOW", "Height", "440"},
        {"WINDOW", "BottomHeight", "130"},
        {"WINDOW", "EditorFontName", "Courier New"},
        {"WINDOW", "EditorFontSize", "10"}, {"WINDOW", "SystemFontsize", "10"},
        {"USER", "User1", "PELUX"},     {"USER", "User2", ""},
        {"Receive", "HexaOrText", "0"}, {"BUTTONS", "Config", ""},
        {"SerialNumber", "Visible", "0"},
        {"Memo", "Memo1", ""},          {"Memo", "Memo2", ""},
        {"Connection", "Interface", "0"},
    };
    // The "<missing>" default tells an absent key apart from the several keys whose expected value
    // is empty.
    for (const auto& e : expected)
        EXPECT_EQ(ini.ReadString(e.section, e.key, "<missing>"), e.value) << e.section << "/" << e.key;
    // The width shown is the width kept.
    EXPECT_EQ(ini.ReadInteger("WINDOW", "ReceiveWidth", -1), receiveSide);
    // The raw bytes are searched because a key or section that was never written has to be proved
    // absent, not just read back as empty.
    const QByteArray text = readFile(iniPath());
    // No file gave a PATH/Original value, so none is written, and no connection kind other than
    // Generic ran, so no kind section appears either.
    EXPECT_FALSE(text.contains("Original")) << text.constData();
    for (const char* kindSection : {"[Serial]", "[DriverSpool]", "[MBOverSerial]", "[MBOverIP]", "[TCPIP]"})
        EXPECT_FALSE(text.contains(kindSection)) << text.constData();
}

TEST_F(SettingsWindow, SavedValuesComeBackAndUnknownSectionsSurvive)
{
    // A hand-made file with section names in other cases ("Window", "user"), a number written with
    // a leading '$', one single-quoted and one double-quoted value, files that do not exist, a
    // kind section and a section the window does not know.
    writeSettings("; written by hand\n"
                  "[Window]\n"
                  "Left=$64\n"
                  "Top=77\n"
                  "Width=690\n"
                  "Height=500\n"
                  "ReceiveWidth=240\n"
                  "BottomHeight=160\n"
                  "EditorFontName='DejaVu Sans Mono'\n"
                  "EditorFontSize=13\n"
                  "SystemFontsize=14\n"
                  "[user]\n"
                  "User1=Z\xC3\xBCrich\n"
                  "User2=\"  two  \"\n"
                  "[Receive]\n"
                  "HexaOrText=1\n"
                  "[BUTTONS]\n"
                  "Config=/nowhere/b.ini\n"
                  "[SerialNumber]\n"
                  "Visible=1\n"
                  "[PATH]\n"
                  "Original=/share/tools\n"
                  "LogName=other.log\n"
                  "[Memo]\n"
                  "Memo1=/nowhere/1.txt\n"
                  "Memo2=/nowhere/2.txt\n"
                  "[Serial]\n"
                  "Device=/dev/ttyUSB7\n"
                  "[Mine]\n"
                  "Anything=goes\n");
    open();
    // "$64" is read as hexadecimal: 6 × 16 + 4 = 100, while the plain "77" is decimal.
    EXPECT_EQ(w->pos(), QPoint(100, 77));
    EXPECT_EQ(w->size(), QSize(690, 500));
    // The single quotes around the font name are removed on load.
    EXPECT_EQ(w->editorFontName(), "DejaVu Sans Mono");
    EXPECT_EQ(w->form()->ReceiveMemo->font().family(), "DejaVu Sans Mono");
    EXPECT_EQ(w->form()->ReceiveMemo->font().pointSize(), 13);
    // The editor font size reaches the right panel and the user edits as well as the receive view.
    EXPECT_EQ(w->form()->PanelRight->font().pointSize(), 13);
    EXPECT_EQ(w->form()->LabeledUserEdit2->font().pointSize(), 13);
    // "SystemFontsize" is read from "Window" whatever the spelling in the file.
    EXPECT_EQ(w->systemFontSize(), 14);
    // The casts give the initializer list a single element type; each listed control takes the
    // system font size of 14 rather than the editor's 13.
    for (QWidget* wdg : {static_cast<QWidget*>(w->form()->ConfBtn8), static_cast<QWidget*>(w->form()->TabSecond),
                         static_cast<QWidget*>(w->form()->LabelDataFormat),
                         static_cast<QWidget*>(w->form()->editSlave->EditLabel())})
        EXPECT_EQ(wdg->font().pointSize(), 14) << wdg->objectName().toStdString();
    // The UTF-8 bytes in the file come back as the one character ü.
    EXPECT_EQ(w->form()->LabeledUserEdit1->text(), QString::fromUtf8("Z\xC3\xBCrich"));
    // Double quotes keep the spaces on both sides of the value.
    EXPECT_EQ(w->form()->LabeledUserEdit2->text(), "  two  ");
    EXPECT_TRUE(w->form()->HexaMode->isChecked());
    EXPECT_EQ(w->buttonsConfigFile(), "/nowhere/b.ini");
    // The group title is built from the file name alone, even though that path does not exist.
    EXPECT_EQ(w->form()->ConfigBtnGroup->title(), "Config with b.ini");
    // isHidden is used because the window has not been shown yet, and isVisible would be false for
    // every child before show.
    EXPECT_FALSE(w->form()->SerialNbGroup->isHidden());
    // A trailing slash is added in memory, and the save below writes the value back without it.
    EXPECT_EQ(w->originalPath(), "/share/tools/");
    EXPECT_EQ(w->logName(), "other.log");
    // Before the first activation the missing memo file is still remembered.
    EXPECT_EQ(w->Send().Memo1File(), "/nowhere/1.txt");
    activate();
    // The stored panel sizes are checked only after activation, which is when they are applied.
    EXPECT_EQ(w->form()->PanelRight->width(), 240);
    EXPECT_EQ(w->form()->PanelBottom->height(), 160);
    // Files that no longer exist are forgotten at the first activation.
    EXPECT_EQ(w->Send().Memo1File(), "");

    // The changes made here prove that the close writes the window's current state, not the values
    // it loaded.
    w->form()->LabeledUserEdit2->setText("changed");
    w->move(60, 61);
    EXPECT_TRUE(w->close());

    const IniFile ini(iniPath());
    // These keys are read under the upper-case section name even though the file spelled it
    // "[Window]".
    EXPECT_EQ(ini.ReadInteger("WINDOW", "Left", 0), 60);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "Top", 0), 61);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "ReceiveWidth", 0), 240);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "BottomHeight", 0), 160);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "SystemFontsize", 0), 14);
    EXPECT_EQ(ini.ReadString("USER", "User2", ""), "changed");
    EXPECT_EQ(ini.ReadBool("SerialNumber", "Visible", false), true);
    EXPECT_EQ(ini.ReadString("PATH", "Original", ""), "/share/tools");
    // The kind section and the unknown section were never touched by the window, yet they survive
    // the rewrite unchanged.
    EXPECT_EQ(ini.ReadString("Serial", "Device", ""), "/dev/ttyUSB7");
    EXPECT_EQ(ini.ReadString("Mine", "Anything", ""), "goes");
    // The forgotten memo file is written as an empty value rather than removed, which the
    // "<missing>" default would reveal.
    EXPECT_EQ(ini.ReadString("Memo", "Memo1", "<missing>"), "");
    // The hand-written comment at the top of the file is kept.
    EXPECT_TRUE(readFile(iniPath()).startsWith("; written by hand\n"));
}

// Each case writes a fresh file and opens a new window over it. Negative and non-numeric values
// load as 0, while 9 is kept as a number and written back as 9. In all four cases Generic stays
// ticked and no kind is loaded.
TEST_F(SettingsWindow, StoredInterfaceNumberOutsideTheKindsKeepsGeneric)
{
    struct {
        const char* stored;
        int loaded;
        int saved;
    } const cases[] = {{"-3", 0, 0}, {"0", 0, 0}, {"9", 9, 9}, {"junk", 0, 0}};
    for (const auto& c : cases) {
        writeSettings(QByteArray("[Connection]\nInterface=") + c.stored + "\n");
        open();
        std::vector<FakeKind*> kinds;
        // Each kind from SerialKind to the end of the table is replaced with a counting double
        // before activation, so any load it gets would show up in its counter.
        for (int k = SerialKind; k < int(ConnectionKinds().size()); ++k)
            kinds.push_back(capture(k));
        EXPECT_EQ(w->InterfaceIndex(), c.loaded) << c.stored;
        activate();
        EXPECT_EQ(w->InterfaceIndex(), c.loaded) << c.stored;
        EXPECT_TRUE(w->findChild<QAction*>("GenericMenu")->isChecked()) << c.stored;
        for (FakeKind* k : kinds)
            EXPECT_EQ(k->loads, 0) << c.stored;
        EXPECT_TRUE(w->close());
        const IniFile ini(iniPath());
        EXPECT_EQ(ini.ReadInteger("Connection", "Interface", -100), c.saved) << c.stored;
        // "Saved=yes" is what a double writes into its section when it saves (see the next test),
        // so its absence means no kind's section was saved.
        EXPECT_FALSE(readFile(iniPath()).contains("Saved=yes")) << c.stored;
        // The window is destroyed before the next case rewrites the file and opens a new one.
        w.reset();
    }
}

TEST_F(SettingsWindow, SavedKindIsRestoredAndOnlyItsSectionWritten)
{
    // Interface=4 names the Modbus over IP kind, and a "Kind3" section is already in the file.
    writeSettings("[Connection]\nInterface=4\n[Kind3]\nSaved=from before\n");
    open();
    std::vector<FakeKind*> kinds;
    for (int k = SerialKind; k < int(ConnectionKinds().size()); ++k)
        kinds.push_back(capture(k));
    activate();
    EXPECT_EQ(w->InterfaceIndex(), MBOverIPKind);
    // The vector starts at SerialKind, which is kind number 1, so the double for kind k sits at
    // index k - 1.
    EXPECT_EQ(w->Current(), kinds[MBOverIPKind - 1]);
    for (int k = SerialKind; k < int(ConnectionKinds().size()); ++k)
        EXPECT_EQ(kinds[std::size_t(k - 1)]->loads, k == MBOverIPKind ? 1 : 0) << k;
    EXPECT_TRUE(w->close());
    const IniFile ini(iniPath());
    // Only the current kind writes its section. Kind3's old value is left as it was, and the other
    // kinds get no section.
    EXPECT_EQ(ini.ReadString("Kind4", "Saved", ""), "yes");
    EXPECT_EQ(ini.ReadString("Kind3", "Saved", ""), "from before");
    for (int k : {1, 2, 5})
        EXPECT_EQ(ini.ReadString(QStringLiteral("Kind%1").arg(k), "Saved", "none"), "none") << k;
}

// The file is made read-only and its folder is locked, so the window can neither rewrite the file
// in place nor put a new file beside it. The close must fail, report the path once, leave the old
// bytes and leave no extra file.
TEST_F(SettingsWindow, FileThatCannotBeWrittenReachesTheExceptionDialogAndStaysWhole)
{
    const QByteArray old = "[USER]\nUser1=before\n[Mine]\nKeep=1\n";
    writeSettings(old);
    open();
    activate();
    w->form()->LabeledUserEdit1->setText("after");
    ASSERT_TRUE(QFile::setPermissions(iniPath(), QFile::ReadOwner));
    {
        // The folder stays locked only inside this block, and a non-empty reason from WhyNot means
        // the lock could not be set, so the test is skipped.
        const UnwritableFolder folderLocked(configDir);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        // The close is refused, so the window stays open and can try to close again below.
        EXPECT_FALSE(w->close());
    }
    // Write permission on the file is restored before the checks; the folder was unlocked when the
    // guard went out of scope.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].contains(iniPath())) << Recorders::Exceptions()[0].toStdString();
    EXPECT_EQ(readFile(iniPath()), old);
    // Hidden entries are listed too, so a leftover temporary or backup file would make this list
    // longer than one name.
    EXPECT_EQ(QDir(configDir).entryList(QDir::Files | QDir::Hidden), QStringList{"PeluxTerminal.ini"});

    // Once the file can be written again, closing saves.
    EXPECT_TRUE(w->close());
    // The second close saved the text that was changed before the failed close.
    EXPECT_EQ(IniFile(iniPath()).ReadString("USER", "User1", ""), "after");
}

// Only the folder is locked here, so a successful save shows that writing the file does not need a
// new file in that folder.
TEST_F(SettingsWindow, WritableFileInAFolderTheUserCannotWriteIsSaved)
{
    writeSettings("[USER]\nUser1=before\n");
    open();
    activate();
    w->form()->LabeledUserEdit1->setText("after");
    {
        const UnwritableFolder folderLocked(configDir);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        EXPECT_TRUE(w->close());
    }
    EXPECT_TRUE(Recorders::Exceptions().empty());
    EXPECT_EQ(IniFile(iniPath()).ReadString("USER", "User1", ""), "after");
}

// Written by hand: Windows line breaks, a Latin-1 user text, Modbus fields
// longer than their typing limits, a header without its bracket and a NUL
// byte. Starting the window and closing it changes none of its bytes.
TEST_F(SettingsWindow, HandMadeFileComesBackByteForByteAfterStartAndClose)
{
    // The NUL byte is added as its own QByteArray because a string literal would end the data at
    // that byte.
    const QByteArray file = QByteArray("; kept as written\r\n"
                                       "[PATH]\r\nLogName=PeluxTerminal.log\r\n"
                                       "[WINDOW]\r\nLeft=40\r\nTop=40\r\nWidth=720\r\nHeight=440\r\n"
                                       "ReceiveWidth=260\r\nBottomHeight=180\r\n"
                                       "EditorFontName=Courier New\r\nEditorFontSize=10\r\nSystemFontsize=10\r\n"
                                       "[USER]\r\nUser1=Caf\xE9\r\nUser2=\r\n"
                                       "[Receive]\r\nHexaOrText=0\r\n[BUTTONS]\r\nConfig=\r\n"
                                       "[SerialNumber]\r\nVisible=0\r\n[Memo]\r\nMemo1=\r\nMemo2=\r\n"
                                       "[Connection]\r\nInterface=4\r\n"
                                       "[MBOverIP]\r\nHost=127.0.0.1\r\nPort=1502\r\nSlave=$0001\r\n"
                                       "RegSent=100000\r\nRegAlt=$00200\r\nValue=1234567890\r\nBigEndian=1\r\n"
                                       "[Notes\r\nafter a NUL ")
                             + QByteArray(1, '\0') + "the text goes on\r\n";
    writeSettings(file);
    open();
    activate();
    EXPECT_EQ(w->InterfaceIndex(), MBOverIPKind);
    // The lone byte is not valid UTF-8, so it comes back as its Latin-1 character é.
    EXPECT_EQ(w->form()->LabeledUserEdit1->text(), QString::fromLatin1("Caf\xE9"));
    // The loaded texts are shown in full even where they are longer than the field's typing limit
    // (three characters for the slave field).
    EXPECT_EQ(w->form()->editSlave->text(), "$0001");
    EXPECT_EQ(w->form()->editRegisterSent->text(), "100000");
    EXPECT_EQ(w->form()->editRegisterAlt->text(), "$00200");
    EXPECT_EQ(w->form()->editRegisterValue->text(), "1234567890");
    EXPECT_TRUE(w->close());
    // Nothing in the file differs from what the window would write, so the save must give back
    // every byte: the CRLF line breaks, the Latin-1 byte, the header with no closing bracket and
    // the NUL.
    EXPECT_EQ(readFile(iniPath()), file);
    // The fixture records every message box; none was shown for this file.
    EXPECT_TRUE(messages.empty());
}

// The designed limits hold typing only; a longer loaded text limits typing
// to its own length until the user shortens it.
TEST_F(SettingsWindow, FieldLimitsHoldTypingButNotLoadedText)
{
    writeSettings("[Connection]\nInterface=4\n[MBOverIP]\nHost=127.0.0.1\nSlave=$0001\nRegSent=7\n");
    open();
    activate();
    QLineEdit* slave = w->form()->editSlave->edit();
    // The designed limit is 3, while the loaded text "$0001" has 5 characters.
    EXPECT_EQ(w->form()->editSlave->maxLength(), 3);
    QTest::keyClick(slave, Qt::Key_End);
    QTest::keyClicks(slave, "9");
    EXPECT_EQ(slave->text(), "$0001") << "typing cannot lengthen a text over the limit";
    // Three backspaces leave "$0". The limit of 3 then applies again, so of the typed "12" only
    // the "1" is accepted, giving "$01".
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slave, Qt::Key_Backspace);
    QTest::keyClicks(slave, "12");
    EXPECT_EQ(slave->text(), "$01");

    QLineEdit* sent = w->form()->editRegisterSent->edit();
    QTest::keyClick(sent, Qt::Key_End);
    QTest::keyClicks(sent, "1234567");
    // "7" followed by "1234567" stops at five characters, so only "1234" of the typed text fits.
    EXPECT_EQ(sent->text(), "71234");
}

} // namespace
