// The receive view's rules without a widget: display of each byte, line-end
// pairing, width breaks, the line bound, clearing, the width computation,
// the capture counter and the capture file.
#include "core/ReceiveModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

namespace {

// Feeds one batch and returns the whole view text, in which each break appears as a single LF
// rather than the CR LF that FlatView uses.
QString Feed(ReceiveModel& m, const QByteArray& bytes, bool hex = false)
{
    m.add(bytes, hex);
    return m.text();
}

// A fresh model per call, so each case starts with an empty view and no pending line end; the
// width is cast to 8 bits for setWidthChars.
QString Shown(const QByteArray& bytes, int width = 24, bool hex = false)
{
    ReceiveModel m;
    m.setWidthChars(std::uint8_t(width));
    return Feed(m, bytes, hex);
}

// A direct reading of the per-byte rules on one flat text with CR LF breaks,
// as a memo would hold it: the model must give the same lines.
struct FlatView
{
    // Lines separated by CR LF; a trailing CR LF means the next line has not started yet.
    QString text;
    // True when the last byte was a line end that broke the line, so a line end right after it
    // counts as the second half of a pair.
    bool lastWasNewLine = false;
    int width = 24;

    // The empty line after a trailing break is not counted: "A" CR LF "B" gives 2, while "A" CR LF
    // gives 1.
    int lineCount() const
    {
        if (text.isEmpty())
            return 0;
        int n = int(text.count(QStringLiteral("\r\n"))) + 1;
        if (text.endsWith(QStringLiteral("\r\n")))
            --n;
        return n;
    }

    void add(std::uint8_t byte, bool hex)
    {
        bool lineEnd;
        QString shown;
        FormateCharToDisplay(byte, hex, lineEnd, shown);
        if (!lineEnd)
            text = text + shown;
        // A line end after one that broke is swallowed and clears the flag, so CR LF gives one
        // break and CR CR CR gives break, nothing, break.
        lastWasNewLine = (lineEnd && lastWasNewLine) ? false : lineEnd;
        QString body = text;
        // The length measured is that of the last line, or of the line before a trailing break, so
        // a line end right after a full line breaks again even as a pair's second half.
        if (body.endsWith(QStringLiteral("\r\n")))
            body.chop(2);
        const qsizetype cut = body.lastIndexOf(QStringLiteral("\r\n"));
        const qsizetype length = cut < 0 ? body.size() : body.size() - cut - 2;
        // Breaks when the line has reached the width or the byte was an unpaired line end; at
        // width 0 every byte breaks.
        if (length >= width || lastWasNewLine) {
            text += QStringLiteral("\r\n");
            // Past 30 ended lines the oldest goes, leaving at most 30 plus the line being filled.
            if (lineCount() > 30)
                text.remove(0, text.indexOf(QStringLiteral("\r\n")) + 2);
        }
    }
};

} // namespace

TEST(ReceiveModel, DisplayOfEachByte)
{
    struct D { int byte; bool hex; const char16_t* text; bool lineEnd; };
    // Controls below space, other than backspace, tab and form feed, show as backslash, dollar and
    // two lowercase hex digits. Each upper-half byte maps to one character. Hex mode gives a space
    // and two lowercase digits for every byte, CR and LF included.
    const std::vector<D> cases = {
        {'A', false, u"A", false},        {0x20, false, u" ", false},
        {0x7F, false, u"\x7f", false},    {8, false, u"\\b", false},
        {9, false, u"\\t", false},        {12, false, u"\\f", false},
        {0, false, u"\\$00", false},      {0x1B, false, u"\\$1b", false},
        {0x1F, false, u"\\$1f", false},   {10, false, u"", true},
        {13, false, u"", true},           {0x80, false, u"Ç", false},
        {0x82, false, u"é", false},       {0xB0, false, u"░", false},
        {0xFF, false, u"\u00a0", false},  {0x1B, true, u" 1b", false},
        {10, true, u" 0a", false},        {13, true, u" 0d", false},
        {0xFF, true, u" ff", false},      {0x00, true, u" 00", false},
    };
    for (const D& c : cases) {
        // Both outputs start unlike the expected ones, so the check shows that the function sets
        // both on every call.
        bool lineEnd = !c.lineEnd;
        QString text = QStringLiteral("stale");
        FormateCharToDisplay(std::uint8_t(c.byte), c.hex, lineEnd, text);
        EXPECT_EQ(text, QString::fromUtf16(c.text)) << c.byte << " hex " << c.hex;
        EXPECT_EQ(lineEnd, c.lineEnd) << c.byte << " hex " << c.hex;
    }
}

TEST(ReceiveModel, LineBreaks)
{
    const QByteArray a24(24, 'x');
    struct B { const char* name; QByteArray bytes; int width; bool hex; QString text; };
    // An escape is appended whole before the width check, so at width 4, ABC plus \$01 makes a
    // 7-character line. Hex bytes take 3 characters each, so width 27 holds 9.
    const std::vector<B> cases = {
        {"CR LF ends a line", "AB\r\nC", 24, false, "AB\nC"},
        {"CR LF CR LF leaves an empty line", "A\r\n\r\nB", 24, false, "A\n\nB"},
        {"LF LF is one break", "A\n\nB", 24, false, "A\nB"},
        {"LF CR is one break", "A\n\rB", 24, false, "A\nB"},
        {"CR CR CR is two", "A\r\r\rB", 24, false, "A\n\nB"},
        {"a byte between restarts the pairing", "A\rX\rB", 24, false, "A\nX\nB"},
        {"first byte CR in an empty view", "\rA", 24, false, "\nA"},
        {"break right after the 24th", a24 + "Z", 24, false, QString(a24) + "\nZ"},
        {"line end after a full line adds an empty one", a24 + "\r\nZ", 24, false, QString(a24) + "\n\nZ"},
        {"escapes may overrun the width", "ABC\x01" "D", 4, false, "ABC\\$01\nD"},
        {"width 0 breaks after every byte", "AB", 0, false, "A\nB\n"},
        {"upper half counts one each", QByteArray(5, char(0xB0)), 4, false, "░░░░\n░"},
        {"hex: no line ends, 9 bytes a line at 27", "\x41\r\n" "123456" "7", 27, true,
         " 41 0d 0a 31 32 33 34 35 36\n 37"},
    };
    for (const B& c : cases)
        EXPECT_EQ(Shown(c.bytes, c.width, c.hex), c.text) << c.name;
}

TEST(ReceiveModel, HoldsThirtyEndedLinesAndTheOneBeingFilled)
{
    ReceiveModel m;
    for (int i = 0; i < 45; ++i) {
        m.add(QStringLiteral("L%1\r\n").arg(i, 2, 10, QLatin1Char('0')).toLatin1(), false);
        ASSERT_LE(m.lines().size(), 31u);
    }
    m.add("tail", false);
    // 45 ended lines keep the last 30, L15 to L44, and the unended tail makes the 31st.
    ASSERT_EQ(m.lines().size(), 31u);
    EXPECT_EQ(m.lines().front(), "L15");
    EXPECT_EQ(m.lines()[29], "L44");
    EXPECT_EQ(m.lines().back(), "tail");
}

TEST(ReceiveModel, ClearKeepsPairingAndWidth)
{
    ReceiveModel m;
    m.setWidthChars(10);
    EXPECT_EQ(Feed(m, "AB\r"), "AB\n");
    // Clearing keeps the pairing flag that the CR set, so the first LF after it is swallowed and
    // only the second one breaks.
    m.clear();
    EXPECT_EQ(m.text(), "");
    EXPECT_EQ(Feed(m, "\n"), ""); // the pair's second half: no break
    EXPECT_EQ(Feed(m, "\n"), "\n");
    EXPECT_EQ(m.widthChars(), 10);
}

TEST(ReceiveModel, ContinuesAfterReplacedText)
{
    // The user may edit the view, and the hex preview replaces it: later
    // bytes go on from that text.
    ReceiveModel m;
    m.setText("one\ntwo");
    EXPECT_EQ(Feed(m, "\r3"), "one\ntwo\n3");
    // A text that ends with a break: the line before it is the last line, so
    // even the second half of a pair breaks after a line of full width.
    EXPECT_EQ(Feed(m, "\r"), "one\ntwo\n3\n");
    ASSERT_TRUE(m.lastWasNewLine());
    // The flag is still set from the CR before, and this 30-character line is already past the
    // width, so the LF that would be swallowed breaks again.
    m.setText("123456789012345678901234567890\n");
    EXPECT_EQ(Feed(m, "\n"), "123456789012345678901234567890\n\n");
}

TEST(ReceiveModel, MatchesThePerByteRulesOnRandomTraffic)
{
    // Random bytes (rich in CR and LF), random widths that change between chunks, text and hex mode,
    // random chunking; after every chunk the model equals the flat reading
    // of the rules, and its change reports rebuild the same lines.
    std::mt19937 rng(7);
    // A fixed seed keeps every round reproducible; each round starts a fresh model and flat view
    // at a width from 0 to 39.
    for (int round = 0; round < 200; ++round) {
        ReceiveModel m;
        FlatView flat;
        const int width = int(rng() % 40);
        m.setWidthChars(std::uint8_t(width));
        flat.width = width;
        // The lines as seen from outside the model, starting as one empty line and updated only
        // from the change reports.
        std::vector<QString> mirror{QString()};
        for (int chunk = 0; chunk < 30; ++chunk) {
            const bool hex = rng() % 4 == 0;
            if (rng() % 8 == 0) { // the splitter moved
                flat.width = int(rng() % 40);
                m.setWidthChars(std::uint8_t(flat.width));
            }
            QByteArray bytes;
            const int n = int(rng() % 70);
            for (int i = 0; i < n; ++i) {
                // About 20% CR, 20% LF and the rest any byte, so pairs and runs of line ends come
                // up often.
                const unsigned r = rng() % 10;
                bytes.append(r < 2 ? '\r' : r < 4 ? '\n' : char(rng() % 256));
            }
            m.add(bytes, hex);
            for (char b : bytes)
                flat.add(std::uint8_t(b), hex);
            QString expected = flat.text;
            expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            ASSERT_EQ(m.text(), expected) << "round " << round << " chunk " << chunk;
            ASSERT_EQ(m.lastWasNewLine(), flat.lastWasNewLine);

            const ReceiveModel::Change c = m.takeChange();
            // Applies a report: drop droppedFront lines from the front. Then, if firstChanged is
            // not negative, cut the copy there and take the model's lines from that index on.
            mirror.erase(mirror.begin(), mirror.begin() + std::min<std::size_t>(c.droppedFront, mirror.size()));
            if (c.firstChanged >= 0) {
                mirror.resize(std::size_t(c.firstChanged));
                for (std::size_t i = std::size_t(c.firstChanged); i < m.lines().size(); ++i)
                    mirror.push_back(m.lines()[i]);
            }
            ASSERT_EQ(mirror, std::vector<QString>(m.lines().begin(), m.lines().end()));
        }
    }
}

TEST(ReceiveModel, WidthFromThePanelAndTheLetter)
{
    struct W { int panel; int letter; bool hex; int width; };
    // Letter 0 falls back to 24. Hex rounds down to a multiple of 3, so 31 gives 30 and 43 gives
    // 42. The result has 8 bits, so panel 0 gives 255 while panel 5 gives 0.
    const std::vector<W> cases = {
        {259, 7, false, 36}, {259, 8, false, 31}, {259, 8, true, 30},
        {259, 0, false, 24}, {259, 0, true, 24},  {300, 1, false, 43},
        {300, 1, true, 42},  {5, 7, false, 0},    {0, 7, false, 255}, // 8 bits only
        {0, 7, true, 255},   {2000, 1, false, 207},
    };
    for (const W& c : cases)
        EXPECT_EQ(ReceiveWidthFor(c.panel, std::uint8_t(c.letter), c.hex), c.width)
            << c.panel << "/" << c.letter << " hex " << c.hex;
}

TEST(ReceiveModel, CaptureCounterText)
{
    // The count is right-aligned in six places before " bytes"; longer counts widen the text, and
    // 5000000000 needs more than 32 bits.
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "     0 bytes"}, {12, "    12 bytes"}, {1000, "  1000 bytes"},
        {123456, "123456 bytes"}, {1000000, "1000000 bytes"}, {5000000000LL, "5000000000 bytes"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(CaptureCountText(count), text);
}

TEST(CaptureFile, AppendsToAnExistingFileAndCreatesNewOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("old.bin");
    QByteArray before(1000, '\0');
    for (int i = 0; i < before.size(); ++i)
        before[i] = char(i * 7);
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    QFile file;
    qint64 count = -1;
    // Opening an existing file appends to it and reports the file's current size as the count.
    ASSERT_TRUE(Capture::Open(file, existing, count));
    EXPECT_EQ(count, 1000);
    Capture::Write(file, "\x01");
    Capture::Write(file, QByteArray("\r\n\0z", 4));
    Capture::Close(file);
    QFile back(existing);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), before + QByteArray("\x01\r\n\0z", 5));

    // Through a link the target grows; a new name starts empty.
    const QString link = dir.filePath("link.bin");
    ASSERT_TRUE(QFile::link(existing, link));
    ASSERT_TRUE(Capture::Open(file, link, count));
    // 1005 is 1000 plus the 5 bytes written above, so Open reaches the target through the link.
    EXPECT_EQ(count, 1005);
    Capture::Close(file);

    ASSERT_TRUE(Capture::Open(file, dir.filePath("new.bin"), count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("new.bin")));
    Capture::Close(file);
}

TEST(CaptureFile, FailuresAreReported)
{
    QTemporaryDir dir;
    QFile file;
    qint64 count = 77;
    // A missing parent folder and a folder path both fail, leave the file closed and leave the
    // count at 77.
    EXPECT_FALSE(Capture::Open(file, dir.filePath("missing/dir/x.bin"), count));
    EXPECT_FALSE(Capture::Open(file, dir.path(), count)); // a folder
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(count, 77);

    // Only where /dev/full exists: opening it works but writing fails, and Write reports that by
    // throwing std::runtime_error.
    if (QFile::exists("/dev/full")) {
        ASSERT_TRUE(Capture::Open(file, "/dev/full", count));
        EXPECT_THROW(Capture::Write(file, "data"), std::runtime_error);
        Capture::Close(file);
    }
}
