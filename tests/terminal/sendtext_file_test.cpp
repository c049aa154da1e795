/*
 * Checks SendTextFile's line reader, line writer and tab caption against files made in temporary
 * folders. ReadLines gets raw bytes written with TextFiles::Write. It must split on CR LF, LF or a
 * lone CR, drop one leading byte order mark, and keep bytes that are not UTF-8 as Latin-1.
 * WriteLines must end each line with CR LF so that a written list reads back equal. The
 * ReadOnlyFolder fixture locks the file's folder with UnwritableFolder, so a write can only go
 * into the existing file.
 */
#include "core/SendTextFile.h"

#include "support/FileAccessGuard.h"
#include "support/TextFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using TextFiles::Read;
using TextFiles::Write;

TEST(SendTextFileRead, LineBreaksAndEncodings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    // Each row pairs file bytes with the lines expected. A final break adds no empty line: "x\n\n"
    // gives "x" and one empty line, "\r\n" gives one empty line, and an empty file gives no lines
    // at all.
    struct {
        QByteArray bytes;
        QStringList lines;
    } const cases[] = {
        {"one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        {"one\ntwo\nlast without break", {"one", "two", "last without break"}},
        {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
        {"", {}},
        {"\r\n", {""}},
        {"x\n\n", {"x", ""}},
        {"\\x1D#\\r\\n \xC3\xA9\xE2\x82\xAC\r\n", {QString::fromUtf8("\\x1D#\\r\\n \xC3\xA9\xE2\x82\xAC")}},
        {"\xEF\xBB\xBFwith mark\r\n", {"with mark"}},
        // Only the first mark is the byte order mark; the next is text.
        {"\xEF\xBB\xBF\xEF\xBB\xBFtwo marks", {QChar(0xFEFF) + QString("two marks")}},
        // Not UTF-8: kept byte for byte.
        {"\xE9t\xE9\r\n", {QString::fromLatin1("\xE9t\xE9")}},
    };
    // Every row overwrites the same path, so ReadLines sees only that row's bytes. The bytes are
    // streamed into the failure message so a failing row names itself.
    for (const auto& c : cases) {
        Write(path, c.bytes);
        const auto r = SendTextFile::ReadLines(path);
        EXPECT_TRUE(r.opened && r.ok) << c.bytes.constData();
        EXPECT_EQ(r.lines, c.lines) << c.bytes.constData();
        EXPECT_TRUE(r.error.isEmpty());
    }
}

TEST(SendTextFileRead, FileThatCannotBeOpenedGivesTheReason)
{
    // The folder does not exist, so opening fails before any read and lines stay empty.
    const auto r = SendTextFile::ReadLines("/nonexistent/dir/t.txt");
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.lines.isEmpty());
    // The error is the system's text for a missing path, not a message of the reader's own.
    EXPECT_EQ(r.error, "No such file or directory");
}

TEST(SendTextFileWrite, RoundTripIsExactWithCrLfAfterEveryLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    // The empty line and the backslash sequences must be written as plain text, not read as
    // escapes.
    const QStringList lines{QString::fromUtf8("M\xC3\xA9mo Pelux"), "\\U \\u", "", "\\x00\\1\\\\",
                            QString::fromUtf8("\xE2\x82\xAC \xF0\x9F\x98\x80")};
    SendTextFile::WriteLines(path, lines);
    // The last line also gets CR LF, and the empty line becomes a bare CR LF.
    EXPECT_EQ(Read(path), QByteArray("M\xC3\xA9mo Pelux\r\n\\U \\u\r\n\r\n\\x00\\1\\\\\r\n"
                                         "\xE2\x82\xAC \xF0\x9F\x98\x80\r\n"));
    EXPECT_EQ(SendTextFile::ReadLines(path).lines, lines);
}

// Load and save cycles keep a text that starts with U+FEFF (a zero-width
// no-break space, or what a byte order mark reads as) as it is.
TEST(SendTextFileWrite, LeadingByteOrderMarkCharacterSurvivesSaveAndLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    for (const QStringList& lines : {QStringList{QChar(0xFEFF) + QString("ab"), "c"},
                                     QStringList{QString(2, QChar(0xFEFF))}, QStringList{"a", QChar(0xFEFF)}}) {
        // ReadLines drops one leading mark, so this round trip holds only if what WriteLines puts
        // at the start leaves the first U+FEFF to be read as text.
        SendTextFile::WriteLines(path, lines);
        EXPECT_EQ(SendTextFile::ReadLines(path).lines, lines);
    }
}

// A file in a folder of its own, which the tests lock.
class ReadOnlyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT stops the test here if the subfolder cannot be made, so nothing runs against a
        // missing folder.
        ASSERT_TRUE(QDir().mkdir(sub));
        Write(path, "old text that is longer\r\n");
    }

    // The temporary folder is declared first because sub and path are built from it, and members
    // are initialised in declaration order.
    QTemporaryDir dir;
    const QString sub = dir.filePath("ro");
    const QString path = sub + "/t.txt";
};

TEST_F(ReadOnlyFolder, ReadOnlyFileThrowsAndStaysWhole)
{
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    const UnwritableFolder folderLocked(sub);
    // WhyNot gives a C string whose first character is non-NUL only when the folder could not be
    // locked; the test is then skipped with that reason.
    if (*folderLocked.WhyNot())
        GTEST_SKIP() << folderLocked.WhyNot();
    // With both the file and its folder read-only, no write path is open, so WriteLines must
    // throw.
    EXPECT_THROW(SendTextFile::WriteLines(path, {"new"}), std::runtime_error);
    // The old text is longer than "new\r\n", so any truncation before the failure would show here.
    EXPECT_EQ(Read(path), QByteArray("old text that is longer\r\n"));
}

TEST_F(ReadOnlyFolder, WritableFileIsRewrittenInPlace)
{
    {
        const UnwritableFolder folderLocked(sub);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        EXPECT_NO_THROW(SendTextFile::WriteLines(path, {"new"}));
    }
    // An exact "new\r\n" shows the longer old tail was cut off, not left behind.
    EXPECT_EQ(Read(path), QByteArray("new\r\n"));
    // Hidden files are listed too, so a leftover dot-file beside t.txt would fail this check.
    EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"t.txt"});
}

TEST(SendTextFileName, TabCaptionDropsFolderAndLastExtension)
{
    // Only the last extension goes ("a.b.txt" gives "a.b"). A name that is only a leading dot
    // keeps it (".profile"). A dot in a folder name is ignored, and the extension's case does not
    // matter.
    struct {
        QString path, caption;
    } const cases[] = {
        {"/a/b/init.txt", "init"}, {"/a/a.b.txt", "a.b"}, {"/a/noext", "noext"},
        {"/a/.profile", ".profile"}, {"/a/.x.txt", ".x"}, {"rel/f.TXT", "f"},
        {"/a.d/file", "file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendTextFile::TabCaption(c.path), c.caption) << c.path.toStdString();
}

} // namespace
