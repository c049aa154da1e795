/*
 * Checks IniFile. Section and key names match regardless of letter case. Integers accept decimal
 * or $hex within 32 bits, and booleans look only at the first character. Strings lose one matching
 * pair of quotes. UpdateFile changes only the lines of changed values, adds missing keys to the
 * end of their section and missing sections to the end of the file, and keeps unknown and damaged
 * bytes. It keeps a Latin-1 file Latin-1 until a value needs more. When it cannot save, it throws
 * with the file's name and leaves the old file whole.
 */
#include "core/IniFile.h"

#include "support/FileAccessGuard.h"
#include "support/TextFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

using TextFiles::Read;
using TextFiles::Write;

// One section per reader kind, with each key named after the case it tests.
const QByteArray kSample =
    "; kept comment\n"
    "\n"
    "[window]\n"
    "left=5\n"
    "Hex=$1F\n"
    "HexAll=$FFFFFFFF\n"
    "HexNeg=-$10\n"
    "Neg=-7\n"
    "Max=2147483647\n"
    "Min=-2147483648\n"
    "TooBig=2147483648\n"
    "TooBigHex=$100000000\n"
    "Word=abc\n"
    "Trail=12abc\n"
    "Dollar=$\n"
    "BadHex=$1G\n"
    "Blank=\n"
    "Spaced =  42  \n"
    "Float=1.5\n"
    "[Bools]\n"
    "One=1\n"
    "Ten=10\n"
    "True=true\n"
    "Zero=0\n"
    "Empty=\n"
    "[Text]\n"
    "Double=\"quoted\"\n"
    "Single='single'\n"
    "Mixed=\"mixed'\n"
    "Lone=\"\n"
    "Empty=\n"
    "Inner=a \"b\" c\n"
    "Utf8=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"
    "Equals=a=b\n";

// The sample above, read once per test.
class IniSample : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new folder and a fresh copy, so no test sees another's changes.
        Write(dir.filePath("a.ini"), kSample);
        ini = std::make_unique<IniFile>(dir.filePath("a.ini"));
    }
    QTemporaryDir dir;
    std::unique_ptr<IniFile> ini;
};

TEST_F(IniSample, IntegersFollowDecimalAndDollarHexRulesWithinThirtyTwoBits)
{
    const int def = 4711;
    // "WINDOW" and "LEFT" find "[window]" and "left". $FFFFFFFF is read as a 32-bit pattern,
    // giving -1, and -$10 gives -16. 2147483648 and $100000000 do not fit in 32 bits, so they give
    // the default, as do "12abc", "1.5", "$" and "$1G". "Spaced =  42  " gives 42, so blanks
    // around the key and the value do not count.
    const struct {
        const char* key;
        int expected;
    } cases[] = {
        {"left", 5},          {"LEFT", 5},          {"Hex", 31},         {"HexAll", -1},
        {"HexNeg", -16},      {"Neg", -7},          {"Max", 2147483647}, {"Min", -2147483647 - 1},
        {"TooBig", def},      {"TooBigHex", def},   {"Word", def},       {"Trail", def},
        {"Dollar", def},      {"BadHex", def},      {"Blank", def},      {"Spaced", 42},
        {"Float", def},       {"Missing", def},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini->ReadInteger("WINDOW", c.key, def), c.expected) << c.key;
    EXPECT_EQ(ini->ReadInteger("NoSuchSection", "left", def), def);
}

TEST_F(IniSample, BooleansAreTrueOnlyWhenTheFirstCharacterIsOne)
{
    // "Ten" is true because it starts with '1', while "True" is false. An empty value gives the
    // default either way, so for booleans it acts like a missing key.
    struct {
        const char* key;
        bool def;
        bool expected;
    } const cases[] = {
        {"One", false, true},   {"Ten", false, true},    {"True", true, false},
        {"Zero", true, false},  {"Empty", true, true},   {"Empty", false, false},
        {"Missing", true, true}, {"Missing", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini->ReadBool("bools", c.key, c.def), c.expected) << c.key << " def " << c.def;
}

TEST_F(IniSample, StringsLoseOneMatchingPairOfQuotesAndKeepEverythingElse)
{
    // The quotes must match to be removed: "\"mixed'" and a lone quote stay as they are. Quotes
    // inside the value stay, and only the first '=' splits the line.
    struct {
        const char* key;
        QString expected;
    } const cases[] = {
        {"Double", "quoted"},
        {"Single", "single"},
        {"Mixed", "\"mixed'"},
        {"Lone", "\""},
        {"Empty", ""},
        {"Inner", "a \"b\" c"},
        {"Utf8", QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC")},
        {"Equals", "a=b"},
        {"Missing", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini->ReadString("TEXT", c.key, "fallback"), c.expected) << c.key;
    // Present but empty is not the same as missing.
    EXPECT_TRUE(ini->ReadString("Text", "Empty", "fallback").isEmpty());
}

TEST(IniFileRead, MissingFileReadsAsDefaultsAndIsCreatedOnUpdate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.ini");
    IniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_EQ(ini.ReadInteger("A", "B", -1), -1);
    EXPECT_EQ(ini.ReadString("A", "B", "x"), "x");
    EXPECT_TRUE(ini.ReadBool("A", "B", true));
    ini.WriteInteger("A", "B", 7);
    ini.UpdateFile();
    // A new file gets exactly "[A]\nB=7\n": no blanks around '=' and a line break after the last
    // line.
    EXPECT_EQ(Read(path), QByteArray("[A]\nB=7\n"));
}

TEST(IniFileWrite, SaveKeepsUnknownSectionsKeysCommentsAndSectionSpelling)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    Write(path,
              "; file comment\n"
              "\n"
              "[Window]\n"
              "Left=1\n"
              "Unknown=keep me\n"
              "; note about Foo\n"
              "[Foo]\n"
              "Bar=\xC3\xA9t\xC3\xA9\n");
    {
        IniFile ini(path);
        // The names are written in other letter cases than the file's. The existing "Left" line
        // takes the new value, and the file keeps its own "[Window]" spelling.
        ini.WriteInteger("WINDOW", "LEFT", 99);
        ini.WriteInteger("WINDOW", "SystemFontsize", 12);
        ini.WriteBool("USER", "Flag", true);
        ini.WriteString("USER", "Name", QString::fromUtf8("\xC3\xA9\xE2\x82\xAC"));
        ini.UpdateFile();
    }
    // Changed values change their own lines; missing keys join the end of
    // their section, missing sections the end of the file.
    EXPECT_EQ(Read(path), QByteArray("; file comment\n"
                                     "\n"
                                     "[Window]\n"
                                     "Left=99\n"
                                     "Unknown=keep me\n"
                                     "SystemFontsize=12\n"
                                     "; note about Foo\n"
                                     "[Foo]\n"
                                     "Bar=\xC3\xA9t\xC3\xA9\n"
                                     "\n"
                                     "[USER]\n"
                                     "Flag=1\n"
                                     "Name=\xC3\xA9\xE2\x82\xAC\n"));
    const IniFile back(path);
    EXPECT_EQ(back.ReadInteger("window", "left", 0), 99);
    EXPECT_EQ(back.ReadString("foo", "bar", ""), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(back.ReadString("User", "name", ""), QString::fromUtf8("\xC3\xA9\xE2\x82\xAC"));

    // A second save of an unchanged file changes nothing.
    const QByteArray once = Read(path);
    IniFile(path).UpdateFile();
    EXPECT_EQ(Read(path), once);
}

TEST(IniFileWrite, StringsReadBackExactlyAsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // These values would not survive a plain key=value line, because the reader trims blanks,
    // removes a pair of quotes and treats ';' lines as comments. Each one must still read back
    // unchanged.
    const QString values[] = {"  two  ", " lead", "trail\t", "\"quoted\"", "'single'", "\"", "a \"b\" c",
                              "", "=x=", "; not a comment", QString::fromUtf8("\xE2\x82\xAC ")};
    {
        IniFile ini(path);
        int n = 0;
        for (const QString& v : values)
            ini.WriteString("S", QStringLiteral("K%1").arg(n++), v);
        ini.UpdateFile();
    }
    const IniFile back(path);
    int n = 0;
    for (const QString& v : values)
        EXPECT_EQ(back.ReadString("S", QStringLiteral("K%1").arg(n++), "<missing>"), v);
}

TEST(IniFileWrite, ValueWithLineBreaksCannotAddKeysOrSections)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    {
        IniFile ini(path);
        // Each CR and each LF becomes one blank, so "\r\n" gives two blanks. No part of the value
        // starts a line of its own, so "[Connection]" opens no section.
        ini.WriteString("USER", "User1", "a\r\n[Connection]\nInterface=5");
        ini.UpdateFile();
    }
    const IniFile back(path);
    EXPECT_EQ(back.ReadInteger("Connection", "Interface", -1), -1);
    EXPECT_EQ(back.ReadString("USER", "User1", ""), "a  [Connection] Interface=5");
}

TEST(IniFileWrite, FailedWriteThrowsNamingTheFileAndLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString sub = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(sub));
    const QString path = sub + "/a.ini";
    const QByteArray old = "[Keep]\nA=1\nB=some longer text that must survive\n";
    Write(path, old);
    // Neither a file beside it nor the file itself can be written.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    {
        // WhyNot gives a C string that is empty when the folder really became unwritable.
        // Otherwise, for example where the process can write anyway, the test is skipped with that
        // reason.
        const UnwritableFolder folderLocked(sub);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        IniFile ini(path);
        ini.WriteString("Keep", "A", "2");
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "writing a read-only file in a read-only folder succeeded";
        } catch (const std::runtime_error& e) {
            // The exception's text must contain the full path of the file.
            EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Read(path), old);
    // Hidden is included so that a leftover temporary dot-file beside a.ini would also show.
    EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ini"});
}

TEST(IniFileWrite, WritableFileInAReadOnlyFolderIsSavedInPlace)
{
    QTemporaryDir dir;
    const QString sub = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(sub));
    const QString path = sub + "/a.ini";
    // The new text is shorter than the old, so the saved file must be cut to its new length rather
    // than keep the old tail.
    Write(path, "[Keep]\nA=1\nB=longer than what replaces it\n");
    {
        const UnwritableFolder folderLocked(sub);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        IniFile ini(path);
        // The folder takes no new file, so the save cannot go through a file beside this one; it
        // must rewrite a.ini in place.
        ini.WriteString("Keep", "B", "short");
        EXPECT_NO_THROW(ini.UpdateFile());
    }
    EXPECT_EQ(Read(path), QByteArray("[Keep]\nA=1\nB=short\n"));
    EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ini"});
}

TEST(IniFileWrite, FileThatCannotBeReadIsNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    const QByteArray old = "[Secret]\nKey=value\n";
    Write(path, old);
    // Write-only: the file exists but cannot be read, so every read gives its default.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
    {
        FileAccessGuard guard;
        IniFile ini(path);
        EXPECT_EQ(ini.ReadString("Secret", "Key", "def"), "def");
        ini.WriteString("Other", "K", "v");
        // The save must fail rather than replace content it never saw.
        EXPECT_THROW(ini.UpdateFile(), std::runtime_error);
    }
    // Read permission is given back only so that the old bytes can be checked.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Read(path), old);
}

TEST(IniFileRead, WindowsLineEndingsAndByteOrderMarkAreUnderstood)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // A byte order mark and CRLF line ends; the mark must not become part of the first section's
    // name.
    Write(path, "\xEF\xBB\xBF[WINDOW]\r\nLeft=12\r\nName=\xC3\xA9\r\n");
    const IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Window", "Left", 0), 12);
    EXPECT_EQ(ini.ReadString("Window", "Name", ""), QString::fromUtf8("\xC3\xA9"));
}

// Bytes with an explicit length: the cases below hold NUL bytes.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    // N - 1 drops only the literal's closing NUL; NULs inside the text stay.
    return QByteArray(text, qsizetype(N - 1));
}

TEST(IniFileRoundTrip, HandMadeAndDamagedFilesComeBackByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // Files saved without any change must come back byte for byte. They include Latin-1, NULs, an
    // unclosed header, CR alone with no final break, mixed breaks, a mark before Latin-1, two
    // marks, sequences that are not UTF-8, lines that are no key=value, and a 100000-byte key with
    // a 70000-byte value.
    const QByteArray cases[] = {
        bytes("[USER]\r\nUser1=Caf\xE9\r\n"),                         // Latin-1
        bytes("[USER]\nUser1=a\0b\n\0\n[Mine]\nKeep=after the NUL\n"), // NUL bytes
        bytes("[WINDOW\nLeft=5\n[USER]\nUser1=x\n"),                  // unclosed header
        bytes("[A]\rK=1\rL=2"),                                       // CR only, no last break
        bytes("a\r\n\n\r\r\n[A]\nK=1\n\n"),                           // mixed breaks
        bytes("\xEF\xBB\xBF[A]\nK=\xE9\n"),                           // mark, then Latin-1
        bytes("\xEF\xBB\xBF\xEF\xBB\xBF[A]\nK=1\n"),                  // two marks
        bytes("[A]\nK=\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82\n"), // not UTF-8
        bytes("=no key\nno equals\n[]\n[ ]\n  \t\n;c\n#c\n[A] tail\n K = v \n"),
        QByteArray(100000, 'x') + "=" + QByteArray(70000, 'y') + "\n[A]\n",
    };
    for (const QByteArray& original : cases) {
        Write(path, original);
        IniFile(path).UpdateFile();
        // On failure the first 80 bytes are shown in hex.
        EXPECT_EQ(Read(path), original) << original.left(80).toHex(' ').constData();
    }
}

TEST(IniFileEncoding, Latin1FileStaysLatin1UntilAValueNeedsMore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // 0xE9 alone is not UTF-8, so the file is read as Latin-1.
    Write(path, "[USER]\nUser1=Caf\xE9\nUser2=x\n");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.ReadString("USER", "User1", ""), QString::fromLatin1("Caf\xE9"));
        ini.WriteString("USER", "User2", QString::fromLatin1("Cr\xE8me"));
        ini.UpdateFile();
    }
    // Crème fits in Latin-1, so it is written as 0xE8 and the file stays Latin-1.
    EXPECT_EQ(Read(path), QByteArray("[USER]\nUser1=Caf\xE9\nUser2=Cr\xE8me\n"));
    {
        IniFile ini(path);
        ini.WriteString("USER", "User2", QString::fromUtf8("\xE2\x82\xAC"));
        ini.UpdateFile();
    }
    // € has no Latin-1 byte, so the whole file becomes UTF-8: User1's 0xE9 becomes C3 A9 and still
    // reads as Café.
    EXPECT_EQ(Read(path), QByteArray("[USER]\nUser1=Caf\xC3\xA9\nUser2=\xE2\x82\xAC\n"));
    EXPECT_EQ(IniFile(path).ReadString("USER", "User1", ""), QString::fromLatin1("Caf\xE9"));

    // Latin-1 bytes that would read back as UTF-8 ("\xC3\xA9" is one
    // character there) are written as UTF-8 instead.
    Write(path, "[U]\nA=\xE9\n");
    // Two Latin-1 characters whose bytes C3 A9 would read back in UTF-8 as the single é, so the
    // writer has to use UTF-8 to keep them two.
    const QString twoChars = QString::fromLatin1("\xC3\xA9");
    {
        IniFile ini(path);
        ini.WriteString("U", "A", twoChars);
        ini.UpdateFile();
    }
    EXPECT_EQ(IniFile(path).ReadString("U", "A", ""), twoChars);
}

TEST(IniFileDamaged, LinesThatAreNotIniStayWhereTheyAreAndCountForNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    Write(path, bytes("[USER]\nUser1=a\0b\n[WINDOW\nLeft=5\nno equals\n[Mine]\nKeep=1"));
    {
        IniFile ini(path);
        // The NUL stays inside the value.
        EXPECT_EQ(ini.ReadString("USER", "User1", ""), QString::fromLatin1(bytes("a\0b")));
        // A header without its bracket opens no section.
        EXPECT_EQ(ini.ReadInteger("WINDOW", "Left", -1), -1);
        EXPECT_EQ(ini.ReadInteger("Mine", "Keep", -1), 1);
        // Since "[WINDOW" opened no section, Left goes into a new [WINDOW] section at the end.
        // Other=2 follows Keep=1, with the missing line break added first.
        ini.WriteInteger("WINDOW", "Left", 7);
        ini.WriteInteger("Mine", "Other", 2);
        ini.UpdateFile();
    }
    EXPECT_EQ(Read(path), bytes("[USER]\nUser1=a\0b\n[WINDOW\nLeft=5\nno equals\n[Mine]\nKeep=1\nOther=2\n"
                                "\n[WINDOW]\nLeft=7\n"));
    EXPECT_EQ(IniFile(path).ReadInteger("Window", "Left", -1), 7);
}

TEST(IniFileRoundTrip, ValuesWrittenBackAsReadChangeNoByteAndReadTheSame)
{
    // Files of the characters the reader cares about, in every order.
    const char alphabet[] = {'[', ']', '=', '\r', '\n', '\0', ' ', '\t', '"', '\'', ';',
                             'A', 'B', 'K', 'a', '\xE9', '\xC3', '\xA9', '$', '1'};
    // Names that differ in more than letter case, so each write has a line of its own.
    const QString sections[] = {"A", "B", "AB"};
    const QString keys[] = {"K", "A", "B", "KA"};
    std::mt19937 random(14);
    // Thousands of saves: on a memory file system where there is one, as the
    // disk's flushes are not what is tested here.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/ini_round_trip-XXXXXX" : QString());
    const QString path = dir.filePath("a.ini");
    for (int n = 0; n < 1000; ++n) {
        QByteArray original;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i)
            original += alphabet[random() % sizeof alphabet];
        Write(path, original);

        QStringList seen;
        {
            IniFile ini(path);
            for (const QString& s : sections)
                for (const QString& k : keys) {
                    const QString v = ini.ReadString(s, k, "<missing>");
                    seen << v;
                    // Only keys that exist are written back, each with the value just read; that
                    // must change no byte.
                    if (v != "<missing>")
                        ini.WriteString(s, k, v);
                }
            ini.UpdateFile();
        }
        ASSERT_EQ(Read(path), original) << original.toHex(' ').constData();
        {
            const IniFile back(path);
            int i = 0;
            for (const QString& s : sections)
                for (const QString& k : keys)
                    ASSERT_EQ(back.ReadString(s, k, "<missing>"), seen[i++]) << original.toHex(' ').constData();
        }

        // New values of the same characters, into the same damaged file,
        // read back as written (a line break inside a value becomes a blank).
        {
            IniFile ini(path);
            seen.clear();
            for (const QString& s : sections)
                for (const QString& k : keys) {
                    QString v;
                    // Zero to five characters, each a byte of the alphabet taken as a Latin-1
                    // character, so NUL, CR and LF appear in values too.
                    for (int c = int(random() % 6); c > 0; --c)
                        v += QChar(uchar(alphabet[random() % sizeof alphabet]));
                    ini.WriteString(s, k, v);
                    // The expected value has each CR and each LF as one blank, as in
                    // ValueWithLineBreaksCannotAddKeysOrSections.
                    seen << v.replace('\r', ' ').replace('\n', ' ');
                }
            ini.UpdateFile();
        }
        const IniFile back(path);
        int i = 0;
        for (const QString& s : sections)
            for (const QString& k : keys)
                ASSERT_EQ(back.ReadString(s, k, "<missing>"), seen[i++])
                    << original.toHex(' ').constData() << " => " << Read(path).toHex(' ').constData();
    }
}

} // namespace
