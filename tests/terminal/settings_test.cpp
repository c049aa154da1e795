/*
 * Checks where the terminal keeps its settings and how GeneralSettings moves them through IniFile.
 * ConfigDirFor and PrepareConfigDir build the folder from a base path, a fixed folder and the
 * program file's name, while SettingsFilePath uses a fixed file name. GeneralSettings::Read fills
 * every field from an IniFile, with defaults for missing keys. Write only puts fields into the
 * IniFile, and UpdateFile puts them on disk, so each write test calls it inside a block before
 * reading the file again.
 */
#include "core/IniFile.h"
#include "core/Settings.h"

#include "support/TextFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Settings::GeneralSettings;

using TextFiles::Write;

TEST(SettingsFolder, ProgramFolderSitsUnderPeluxWhateverTheBasePathHolds)
{
    struct {
        QString base, app, expected;
    } const cases[] = {
        {"/home/u/.config", "PeluxTerminal", "/home/u/.config/Pelux/PeluxTerminal/"},
        {"/home/u/.config/", "PeluxTerminal", "/home/u/.config/Pelux/PeluxTerminal/"},
        {"/home/u/.config", "pelux2", "/home/u/.config/Pelux/pelux2/"},
        // The program's name inside the base path is left alone.
        {"/home/PeluxTerminal/.config", "PeluxTerminal", "/home/PeluxTerminal/.config/Pelux/PeluxTerminal/"},
        {"/srv/e/.config", "e", "/srv/e/.config/Pelux/e/"},
    };
    // A base with or without a trailing slash gives the same result, and each result ends with a
    // slash.
    for (const auto& c : cases)
        EXPECT_EQ(Settings::ConfigDirFor(c.base, c.app), c.expected) << c.base.toStdString();
}

TEST(SettingsFolder, PreparedUnderXdgConfigHomeAndNamedAfterTheProgramFile)
{
    QTemporaryDir home;
    // The variable is restored right after the call, so no assertion runs with it changed.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString dir = Settings::PrepareConfigDir();
    qputenv("XDG_CONFIG_HOME", saved);

    EXPECT_EQ(dir, home.path() + "/Pelux/" + Settings::ProgramName() + "/");
    // PrepareConfigDir creates the folder on disk, not only its name.
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(Settings::SettingsFilePath(dir), dir + "PeluxTerminal.ini");
    // The test program is not called PeluxTerminal: the folder follows the
    // program file, the file name does not.
    EXPECT_EQ(Settings::ProgramName(), "terminal_tests");
}

TEST(GeneralSettingsFile, MissingFileGivesEveryDefault)
{
    QTemporaryDir dir;
    GeneralSettings s;
    // The file does not exist, so every field must come from Read's defaults.
    s.Read(IniFile(dir.filePath("none.ini")));
    EXPECT_EQ(s.Left, 40);
    EXPECT_EQ(s.Top, 40);
    EXPECT_EQ(s.Width, 720);
    EXPECT_EQ(s.Height, 440);
    EXPECT_EQ(s.ReceiveWidth, 80);
    EXPECT_EQ(s.BottomHeight, 130);
    EXPECT_EQ(s.EditorFontName, "Courier New");
    EXPECT_EQ(s.EditorFontSize, 10);
    EXPECT_EQ(s.SystemFontSize, 10);
    EXPECT_EQ(s.User1, "PELUX");
    EXPECT_EQ(s.User2, "");
    EXPECT_FALSE(s.HexaOrText);
    EXPECT_EQ(s.ButtonsConfig, "");
    EXPECT_FALSE(s.SerialNumberVisible);
    EXPECT_TRUE(s.OriginalPath.endsWith("PeluxTerminal\\"));
    EXPECT_EQ(s.LogName, "PeluxTerminal.log");
    EXPECT_EQ(s.Memo1, "");
    EXPECT_EQ(s.Memo2, "");
    EXPECT_EQ(s.Interface, 0);
}

TEST(GeneralSettingsFile, WrittenValuesReadBackAndOriginalIsNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    // The file is seeded with an Original key so that OriginalPath is read from it, while out
    // carries a different value that must not reach the file.
    Write(path, "[PATH]\nOriginal=/share/tools\n");
    GeneralSettings out;
    // A negative value is chosen to show that Left keeps its sign through the file.
    out.Left = -5;
    out.Top = 7;
    out.Width = 1000;
    out.Height = 600;
    out.ReceiveWidth = 300;
    out.BottomHeight = 99;
    out.EditorFontName = "DejaVu Sans Mono";
    out.EditorFontSize = 13;
    out.SystemFontSize = 14;
    out.User1 = QString::fromUtf8("Z\xC3\xBCrich");
    out.User2 = "two";
    out.HexaOrText = true;
    out.ButtonsConfig = "/tmp/b.ini";
    out.SerialNumberVisible = true;
    out.OriginalPath = "/must/not/be/written/";
    out.LogName = "x.log";
    out.Memo1 = "/m/1.txt";
    out.Memo2 = "/m/2.txt";
    out.Interface = 4;
    {
        // The IniFile is scoped so it is gone before a new one reads the same path.
        IniFile ini(path);
        out.Write(ini);
        ini.UpdateFile();
    }
    GeneralSettings in;
    in.Read(IniFile(path));
    EXPECT_EQ(in.Left, -5);
    EXPECT_EQ(in.Top, 7);
    EXPECT_EQ(in.Width, 1000);
    EXPECT_EQ(in.Height, 600);
    EXPECT_EQ(in.ReceiveWidth, 300);
    EXPECT_EQ(in.BottomHeight, 99);
    EXPECT_EQ(in.EditorFontName, out.EditorFontName);
    EXPECT_EQ(in.EditorFontSize, 13);
    EXPECT_EQ(in.SystemFontSize, 14);
    EXPECT_EQ(in.User1, out.User1);
    EXPECT_EQ(in.User2, "two");
    EXPECT_TRUE(in.HexaOrText);
    EXPECT_EQ(in.ButtonsConfig, out.ButtonsConfig);
    EXPECT_TRUE(in.SerialNumberVisible);
    // Read from the file, with the delimiter that it lacked.
    EXPECT_EQ(in.OriginalPath, "/share/tools/");
    EXPECT_EQ(in.LogName, "x.log");
    EXPECT_EQ(in.Memo1, out.Memo1);
    EXPECT_EQ(in.Memo2, out.Memo2);
    EXPECT_EQ(in.Interface, 4);
}

TEST(GeneralSettingsFile, SystemFontSizeWrittenUnderWINDOWIsReadFromWindow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    GeneralSettings out;
    out.SystemFontSize = 17;
    {
        IniFile ini(path);
        out.Write(ini);
        ini.UpdateFile();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // A new file puts a bare LF after the section header, since "[WINDOW]\r\n" would not contain
    // this text.
    EXPECT_TRUE(text.contains("[WINDOW]\n")) << text.constData();
    // Write added no Original key, since the file had none.
    EXPECT_FALSE(text.contains("Original")) << text.constData();
    GeneralSettings in;
    in.Read(IniFile(path));
    EXPECT_EQ(in.SystemFontSize, 17);
}

TEST(GeneralSettingsFile, StoredInterfaceNumberIsClampedBelowOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    struct {
        const char* stored;
        int expected;
    } const cases[] = {{"-3", 0}, {"-1", 0}, {"0", 0}, {"5", 5}, {"9", 9}, {"x", 0}, {"", 0}};
    for (const auto& c : cases) {
        // The section and key are lower case here but mixed case in the hand-made file, so reading
        // finds them either way.
        Write(path, QByteArray("[connection]\ninterface=") + c.stored + "\n");
        GeneralSettings s;
        s.Read(IniFile(path));
        EXPECT_EQ(s.Interface, c.expected) << c.stored;
    }
}

// The general keys of a file from an 8-bit editor, among lines that are not
// INI at all, are read and written back without changing a byte.
TEST(GeneralSettingsFile, HandMadeLatin1FileIsWrittenBackByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    // The file has CR LF breaks, no break after the last line, a broken section header, a line
    // with a NUL byte, an odd-cased SystemFontsize key and Latin-1 bytes that are not UTF-8.
    const QByteArray file = QByteArray("[WINDOW]\r\nLeft=40\r\nTop=40\r\nWidth=720\r\nHeight=440\r\n"
                                       "ReceiveWidth=80\r\nBottomHeight=130\r\nEditorFontName=Courier New\r\n"
                                       "EditorFontSize=10\r\nSystemFontsize=10\r\n"
                                       "[USER]\r\nUser1=Caf\xE9\r\nUser2=na\xEFve \"quoted\"\r\n"
                                       "[Receive\r\nthis line has a NUL: ")
                             + QByteArray(1, '\0')
                             + "\r\n[Receive]\r\nHexaOrText=0\r\n[BUTTONS]\r\nConfig=/b/\xE9.ini\r\n"
                               "[SerialNumber]\r\nVisible=0\r\n[PATH]\r\nLogName=PeluxTerminal.log\r\n"
                               "[Memo]\r\nMemo1=\r\nMemo2=\r\n[Connection]\r\nInterface=0";
    Write(path, file);
    GeneralSettings s;
    s.Read(IniFile(path));
    // The Latin-1 bytes come back as Latin-1 text, not as replacement characters.
    EXPECT_EQ(s.User1, QString::fromLatin1("Caf\xE9"));
    EXPECT_EQ(s.User2, QString::fromLatin1("na\xEFve \"quoted\""));
    EXPECT_EQ(s.ButtonsConfig, QString::fromLatin1("/b/\xE9.ini"));
    {
        IniFile ini(path);
        s.Write(ini);
        ini.UpdateFile();
    }
    // Writing the same values back must leave every byte as it was, including the stray lines, the
    // key case, the CR LF breaks and the missing final break.
    EXPECT_EQ(TextFiles::Read(path), file);
}

} // namespace
