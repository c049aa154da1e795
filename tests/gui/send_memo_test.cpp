// The send-text memo widget: its lines as the encoder reads them, also after
// real typing.
#include "window/MemoPelux.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace {
// Encodes the memo into a fresh zeroed buffer, with u1 and u2 as the two user texts, and returns
// only the first count bytes.
std::vector<std::uint8_t> Encoded(const MemoPelux& memo, const QString& u1, const QString& u2)
{
    SendBuffer buf{};
    std::int32_t count = 0;
    EncodeMemoText(memo, count, u1, u2, buf);
    return {buf.begin(), buf.begin() + count};
}
std::vector<std::uint8_t> Bytes(const QByteArray& b) { return {b.begin(), b.end()}; }
} // namespace

TEST(SendMemo, LinesAreJoinedWithNothingBetween)
{
    MemoPelux memo;
    // A new memo has one empty line and encodes to nothing.
    EXPECT_EQ(memo.Lines(), QStringList{""});
    EXPECT_EQ(MemoByteCount(memo, "x", "y"), 0);

    memo.AddLine(QStringLiteral("Mémo Pelux\\n"));
    memo.AddLine(QStringLiteral("\\U \\u\\n"));
    memo.AddLine(QStringLiteral("Primary\\n"));
    EXPECT_EQ(memo.Lines().size(), 3);
    EXPECT_EQ(Encoded(memo, "PELUX", "é"), Bytes("M\x82mo Pelux\nPELUX \x82\nPrimary\n"));
}

TEST(SendMemo, TypedLinesAndSoftBreaks)
{
    MemoPelux memo;
    memo.show();
    memo.setFocus();
    QTest::keyClicks(&memo, "ab\\x4");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "1;no");
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier); // soft break ends the comment too
    QTest::keyClicks(&memo, "c");
    EXPECT_EQ(memo.Lines(), (QStringList{"ab\\x4", "1;no", "c"}));
    EXPECT_EQ(Encoded(memo, "", ""), Bytes("abAc"));
}

TEST(SendMemo, TabMovesTheFocusAndWritesNothing)
{
    // The notation writes a TAB byte as \t; the key itself leaves the memo.
    QWidget form;
    auto* memo = new MemoPelux(&form);
    auto* next = new QLineEdit(&form);
    next->move(0, 200);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    memo->setFocus();
    QTest::keyClicks(memo, "ab");
    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_EQ(memo->Lines(), QStringList{"ab"});
    EXPECT_TRUE(next->hasFocus());
    QTest::keyClick(next, Qt::Key_Backtab);
    EXPECT_TRUE(memo->hasFocus());
}
