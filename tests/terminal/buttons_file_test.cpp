/*
 * Checks CustomButtons::Read. A missing file gives the default captions and messages. A partial
 * file replaces only the keys it holds, with section and key names matched regardless of letter
 * case and unrelated sections ignored. A file that is not valid UTF-8 is decoded as Latin-1.
 */
#include "core/CustomButtons.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(CustomButtonsFile, NoFileGivesDefaultCaptionsAndMessages)
{
    // An empty path and a path that cannot exist both give the defaults; the group caption adds
    // the file name only when the path is not empty.
    for (const QString& path : {QString(), QStringLiteral("/nonexistent/dir/buttons.ini")}) {
        const CustomButtons::Config c = CustomButtons::Read(path);
        EXPECT_EQ(c.groupCaption, path.isEmpty() ? "Config with " : "Config with buttons.ini");
        for (int n = 1; n <= CustomButtons::Count; ++n) {
            EXPECT_EQ(c.captions[n - 1], QStringLiteral("Btn%1").arg(n));
            // Backslash, r, backslash, n: escape notation, not control characters.
            EXPECT_EQ(c.messages[n - 1], QStringLiteral("Btn%1\\r\\n").arg(n));
        }
    }
}

TEST(CustomButtonsFile, PartialFileFillsOnlyWhatItHolds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("my buttons.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The sections are spelt "btn1", "BTN5" and "BTN8" and the keys in both cases, to check that
    // names match regardless of case.
    f.write("[btn1]\n"
            "caption=Reset\n"
            "message=\\x1BR\\r\n"
            "[BTN5]\n"
            "Caption=\xC3\x89tat\n"
            "[BTN8]\n"
            "Message=\"  spaced  \"\n"
            "Caption=\n"
            "[Other]\n"
            "Caption=ignored\n");
    f.close();

    const CustomButtons::Config c = CustomButtons::Read(path);
    EXPECT_EQ(c.groupCaption, "Config with my buttons.ini");
    EXPECT_EQ(c.captions[0], "Reset");
    EXPECT_EQ(c.messages[0], "\\x1BR\\r");
    EXPECT_EQ(c.captions[4], QString::fromUtf8("\xC3\x89tat"));
    EXPECT_EQ(c.messages[4], "Btn5\\r\\n");
    // An empty "Caption=" line gives an empty caption, not the default.
    EXPECT_EQ(c.captions[7], "");
    // One pair of quotes is removed, but the blanks inside it stay.
    EXPECT_EQ(c.messages[7], "  spaced  ");
    // Indices 1, 2, 3, 5 and 6 are buttons 2, 3, 4, 6 and 7, which the file never names, so they
    // keep their defaults.
    for (int i : {1, 2, 3, 5, 6}) {
        EXPECT_EQ(c.captions[i], QStringLiteral("Btn%1").arg(i + 1));
        EXPECT_EQ(c.messages[i], QStringLiteral("Btn%1\\r\\n").arg(i + 1));
    }
}

TEST(CustomButtonsFile, FileFromAnEightBitEditorReadsAsLatin1)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("buttons.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // CRLF line ends and lone 0xC9 and 0xE9 bytes, which are not valid UTF-8, so the whole file is
    // read as Latin-1.
    f.write("[BTN1]\r\nCaption=\xC9tat\r\nMessage=Caf\xE9\\r\r\n");
    f.close();

    const CustomButtons::Config c = CustomButtons::Read(path);
    EXPECT_EQ(c.captions[0], QString::fromLatin1("\xC9tat"));
    EXPECT_EQ(c.messages[0], QString::fromLatin1("Caf\xE9\\r"));
}

} // namespace
