// The escape notation: typed texts and the bytes they give, the 2048/2049
// limit, clock and locale fields, and random soup that must never overrun.
#include "core/EscapeEncoder.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// 13 December 2024, 14:05:07, German locale: fixed so the tests know every field.
MemoClock FixedClock(QDateTime at = QDateTime(QDate(2024, 12, 13), QTime(14, 5, 7)))
{
    // Each call of now returns the same moment, so every date and time field in a case comes from
    // one known instant.
    MemoClock c;
    c.now = [at] { return at; };
    c.locale = QLocale(QLocale::German, QLocale::Germany);
    return c;
}

// Runs the writing pass and checks its count against MemoByteCount with the same inputs, so every
// case also checks that the counting pass agrees. count starts at -1 so that a call which never
// sets it fails the first check.
Bytes Encode(const MemoLines& lines, const QString& u1 = "AB", const QString& u2 = "cd",
             const MemoClock& clock = FixedClock())
{
    SendBuffer buf{};
    std::int32_t count = -1;
    EncodeMemoText(lines, count, u1, u2, buf, clock);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, SendBufferSize);
    EXPECT_EQ(count, MemoByteCount(lines, u1, u2, clock));
    // std::max keeps the slice valid even when count stayed negative.
    return Bytes(buf.begin(), buf.begin() + std::max(count, 0));
}

// Takes ints so that byte values above 0x7F can be written plainly; each one is narrowed to
// uint8_t.
Bytes Hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes Ascii(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Case
{
    const char* name;
    MemoLines lines; // UTF-8, one entry per memo line
    Bytes bytes;
};

} // namespace

TEST(EscapeEncoder, TypedTexts)
{
    // Every case runs with user texts "AB" and "cd" and the fixed clock. For example, "Hello
    // \U;greeting" gives "Hello AB" and the comment is cut; the next line "\x0d\n" adds 0x0D and
    // 0x0A. In "\DDd /\DMm /\DYy" each blank ends a date sequence and is itself dropped, giving
    // "13/12/24". In "only empty lines and comments", the two blanks before the last ';' are the
    // only bytes left.
    const std::vector<Case> cases = {
        // the worked examples
        {"user text, comment and memo line break", {"Hello \\U;greeting", "\\x0d\\n"},
         Hex({0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x41, 0x42, 0x0D, 0x0A})},
        {"date digits, blanks end each sequence", {"\\DDd /\\DMm /\\DYy"}, Ascii("13/12/24")},
        // plain text and comments
        {"comment cuts the line", {"abc;def"}, Ascii("abc")},
        {"a whole-line comment ends with its line", {"; note", "x"}, Ascii("x")},
        {"comment does not reach the next line", {"a;b", "c"}, Ascii("ac")},
        {"no lines at all", {}, {}},
        {"only empty lines and comments", {"", ";x", "", "  ;"}, Ascii("  ")},
        // single-letter escapes, both cases
        {"control escapes", {"\\b\\B\\f\\F\\n\\N\\r\\R\\t\\T"},
         Hex({8, 8, 12, 12, 10, 10, 13, 13, 9, 9})},
        {"quoted specials", {"\\\\\\;\\\"\\'"}, Hex({0x5C, 0x3B, 0x22, 0x27})},
        {"unknown escape sends the letter", {"\\z"}, Hex({0x7A})},
        {"backslash blank", {"\\ "}, Hex({0x20})},
        {"backslash before an accented letter", {"\\é"}, Hex({0x82})},
        {"backslash then 8 or 9", {"\\8\\9"}, Ascii("89")},
        // octal
        {"octal 101", {"\\101"}, Hex({0x41})},
        {"octal 777 wraps", {"\\777"}, Hex({0xFF})},
        {"octal 400 wraps to 0", {"\\400"}, Hex({0x00})},
        {"fourth digit is text", {"\\1012"}, Hex({0x41, 0x32})},
        {"short octal dropped by a letter escape", {"\\12n"}, Hex({0x0A})},
        {"short octal dropped by plain letter", {"\\7A"}, Hex({0x41})},
        {"short octal dropped at end of memo", {"\\12"}, {}},
        // hexadecimal
        {"hex lower", {"\\x4f"}, Hex({0x4F})},
        {"hex with dollar and X", {"\\$A0\\XfF"}, Hex({0xA0, 0xFF})},
        {"octal digits continue as hex", {"\\1x5"}, Hex({0x15})},
        {"two octal digits: next char consumed", {"\\12xz"}, Hex({0x12})},
        {"two octal digits: a hex digit is consumed too", {"\\12x7A"}, Hex({0x12, 0x41})},
        {"non-digits dropped inside hex", {"\\xG1F"}, Hex({0x1F})},
        {"blank and semicolon dropped inside hex", {"\\x4 ;1"}, Hex({0x41})},
        {"open hex at end", {"\\x"}, {}},
        {"half a hex byte at end", {"\\x4"}, {}},
        // state carried to the next line
        {"escape across lines", {"abc\\", "n"}, Hex({0x61, 0x62, 0x63, 0x0A})},
        {"hex across lines", {"\\x4", "1"}, Hex({0x41})},
        {"empty line keeps the escape", {"\\", "", "r"}, Hex({0x0D})},
        {"date-time across lines", {"\\DH", "h"}, Ascii("14")},
        // date-time letters
        {"every date-time letter", {"\\DYyMmDdHhNnSs"}, Ascii("241213140507")},
        {"backslash ends date-time and is dropped", {"\\DHh\\DNn"}, Hex({0x31, 0x34, 0x44, 0x4E, 0x6E})},
        {"semicolon ends date-time and is dropped", {"\\DH;x"}, Ascii("1x")},
        {"unknown letter ends date-time", {"\\DhQh"}, Ascii("4h")},
        // user texts
        {"both user texts", {"\\U-\\u"}, Ascii("AB-cd")},
        // code page 437
        {"accented letters", {"éàÇ"}, Hex({0x82, 0x85, 0x80})},
        {"box drawing and greek", {"░ß€"}, Hex({0xB0, 0xE1, 0x3F})},
        {"astral character is one byte", {"a😀b"}, Hex({0x61, 0x3F, 0x62})},
        {"lone continuation byte", {"a\x80" "b"}, Hex({0x61, 0x3F, 0x62})},
        {"lead byte cut by end of line", {"a\xC3", "b"}, Hex({0x61, 0x3F, 0x62})},
        {"lead byte without continuation", {"\xC3" "A"}, Hex({0x3F, 0x41})},
        {"overlong slash is no slash", {"\xC0\xAF"}, Hex({0x3F})},
        {"invalid lead after backslash", {"\\\xFF"}, Hex({0x3F})},
    };
    // The case name is printed with any mismatch, so a failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.lines), c.bytes) << c.name;
}

TEST(EscapeEncoder, UserTexts)
{
    struct U { QString u1, u2; const char* line; Bytes bytes; };
    // Each row gives its own user texts. The second row shows that a user text's backslash is sent
    // as typed, not read as an escape. In the third, é becomes 0x82, ';' stays 0x3B rather than
    // starting a comment, and Ω becomes 0xEA.
    const std::vector<U> cases = {
        {"", "x", "[\\U]", Ascii("[]")},
        {"a\\n", "", "\\U", Ascii("a\\n")},        // sent as typed, not re-read
        {"é;", "Ω", "\\U\\u", Hex({0x82, 0x3B, 0xEA})},
        {"😀€", "", "\\U", Hex({0x3F, 0x3F})},       // one byte per character
    };
    for (const U& c : cases)
        EXPECT_EQ(Encode({c.line}, c.u1, c.u2), c.bytes) << c.line;
}

// The clock carries a real time zone, but only the local hour, minute and second must come out.
TEST(EscapeEncoder, LocaleTimeAndDate)
{
    // A time zone in the clock must not show: the device gets hours,
    // minutes and seconds only.
    const QDateTime at(QDate(2024, 12, 13), QTime(14, 5, 7), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(Encode({"\\H"}, "", "", FixedClock(at)), Ascii("14:05:07"));
    // With the German locale, \h gives the time and \j the short date "13.12.24".
    EXPECT_EQ(Encode({"\\h|\\j"}, "", "", FixedClock(at)), Ascii("14:05:07|13.12.24"));

    MemoClock c = FixedClock(at);
    c.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    // The same moment with the British locale: \J gives "13/12/2024", so the date form follows the
    // clock's locale.
    EXPECT_EQ(Encode({"\\J \\H"}, "", "", c), Ascii("13/12/2024 14:05:07"));
}

TEST(EscapeEncoder, DateAndTimeComeFromOneReading)
{
    // The clock ticks over midnight between two readings; the digits must
    // still name one moment, not the old date with the new time.
    int calls = 0;
    MemoClock c = FixedClock();
    // The first reading returns 23:59:59 on 31 December and every later one midnight on 1 January.
    // An encoder that read the clock once per field would mix them, for example "241231000000".
    c.now = [&calls] {
        return calls++ == 0 ? QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))
                            : QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0));
    };
    const Bytes got = Encode({"\\DYyMmDdHhNnSs"}, "", "", c);
    // Either whole reading is accepted; only a mixture of the two fails.
    EXPECT_TRUE(got == Ascii("241231235959") || got == Ascii("250101000000"))
        << std::string(got.begin(), got.end());
}

TEST(EscapeEncoder, LimitOf2048And2049)
{
    const QByteArray a2047(2047, 'a');
    struct L { const char* name; MemoLines lines; QString u1; std::int32_t count; Bytes tail; };
    // Plain text stops at 2048 bytes, but a user text that starts at 2047 may still fill the
    // 2049th byte. For example, 2047 'a' plus "\U" with "XY" gives 2049 and ends in "XY". With
    // "XYZW" it is cut at 2049, so the tail is again "XY". "\x41\x42" after 2047 bytes fits only
    // 'A', giving 2048. An empty user text leaves room for the 'b'.
    const std::vector<L> cases = {
        {"3000 plain characters", {QByteArray(3000, 'z')}, "", 2048, Ascii("zz")},
        {"3000 plain over many lines", QList<QByteArray>(300, QByteArray(10, 'z')), "", 2048, Ascii("zz")},
        {"2-byte user text at 2047", {a2047 + "\\U"}, "XY", 2049, Ascii("XY")},
        {"long user text is cut at the buffer", {a2047 + "\\U"}, "XYZW", 2049, Ascii("XY")},
        {"huge user text from the start", {"\\U"}, QString(5000, 'q'), 2049, Ascii("qq")},
        {"nothing after the limit is read", {a2047 + "\\U", "tail"}, "XY", 2049, Ascii("XY")},
        {"one step to the limit", {a2047 + "\\x41\\x42"}, "", 2048, Ascii("aA")},
        {"empty user text at 2047 leaves room", {a2047 + "\\Ub"}, "", 2048, Ascii("ab")},
        {"multibyte characters count once", {QByteArray("é").repeated(2100)}, "", 2048, Hex({0x82, 0x82})},
    };
    for (const L& c : cases) {
        // The encoder sees exactly 2049 bytes; the guard bytes behind them
        // must survive.
        std::array<std::uint8_t, SendBufferSize + 16> mem;
        mem.fill(0xEE);
        std::span<std::uint8_t, SendBufferSize> buf(mem.data(), SendBufferSize);
        std::int32_t count = 12345;
        EncodeMemoText(c.lines, count, c.u1, "", buf, FixedClock());
        EXPECT_EQ(count, c.count) << c.name;
        // Compares the last two bytes written; every case here has a count of at least 2.
        EXPECT_EQ(Bytes(mem.begin() + count - 2, mem.begin() + count), c.tail) << c.name;
        for (std::size_t i = SendBufferSize; i < mem.size(); ++i)
            ASSERT_EQ(mem[i], 0xEE) << c.name << ": written past the buffer at " << i;
    }
}

TEST(EscapeEncoder, RandomSoupNeverOverruns)
{
    // Escapes, digits, comments, multibyte and broken UTF-8, long user
    // texts; the buffer lives alone on the heap so that a sanitizer build
    // catches any write past it.
    const std::vector<QByteArray> atoms = {
        "\\", "\\", "x", "$", "X", "D", "d", "U", "u", "H", "J", "h", "j", "0", "7", "9", "F",
        ";", " ", "a", "Y", "m", "S", "é", "€", "😀", "░", "\x80", "\xC3", "\xE2\x82", "\xF8",
        "\xF0\x9F", "\"", "'", "n", "r",
    };
    // A fixed seed, so a failing round happens again on the next run. pick(n) returns 0..n-1 by
    // taking the remainder.
    std::mt19937 rng(20241213);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 3000; ++round) {
        MemoLines lines;
        const int nLines = pick(6);
        for (int l = 0; l < nLines; ++l) {
            QByteArray line;
            // One line in four gets 1500 to 2999 atoms, far past the 2048-byte limit; the others
            // get fewer than 40.
            const int len = pick(4) == 0 ? 1500 + pick(1500) : pick(40);
            for (int i = 0; i < len; ++i)
                line += atoms[std::size_t(pick(int(atoms.size())))];
            lines.append(line);
        }
        // One round in three gives u1 up to 2999 é characters, to reach the cut of a long user
        // text. u2 is the start of the first line, so it may carry backslashes and broken UTF-8
        // too.
        QString u1(pick(3) == 0 ? pick(3000) : pick(5), QChar(u'é'));
        QString u2 = QString::fromUtf8(lines.value(0).left(pick(50)));
        // A new heap block of exactly SendBufferSize bytes each round, so any write past it falls
        // outside the allocation.
        auto heap = std::make_unique<std::uint8_t[]>(SendBufferSize);
        std::span<std::uint8_t, SendBufferSize> buf(heap.get(), SendBufferSize);
        std::int32_t count = -1;
        const MemoClock clock = FixedClock();
        EncodeMemoText(lines, count, u1, u2, buf, clock);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, SendBufferSize);
        ASSERT_EQ(count, MemoByteCount(lines, u1, u2, clock));
    }
}
