// libFuzzer target for the send-text file reader and the escape-notation
// encoder on what it reads. An input is the file's bytes, any of them.
//
// Checks: the lines read are those of a plain split of the file's text
// (decoded as UTF-8 after one byte order mark, or byte for byte when it is no
// UTF-8; split at CR LF, LF and CR; a break at the very end ends the last
// line and adds none), and saving those lines and reading them back gives the
// same lines. Encoding them (with a fixed clock and locale, a short and a
// very long user text) gives exactly the bytes of a plain reading of the
// escape notation (PlainEncode, below; code page 437 from the C library), in a buffer of exactly 2049 bytes,
// writes no byte past the count it reports, gives the same bytes whatever the
// buffer held before, and the byte count of the memo equals that count.
#include "Cp437Reference.h"
#include "FuzzCheck.h"
#include "core/EscapeEncoder.h"
#include "core/SendTextFile.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The fixed clock's moment, as the reference writes it: 13 December 2024,
// 14:05:09; the C locale's long time (without its zone) and short date.
constexpr int Year = 2024, Month = 12, Day = 13, Hour = 14, Minute = 5, Second = 9;
constexpr char LongTime[] = "14:05:09";
constexpr char ShortDate[] = "13 Dec 2024";
const QString UserText1 = QStringLiteral("AB");
const QString UserText2 = QString(2100, QChar(0xE9)); // é: one byte each, past the whole buffer

const MemoClock& FixedClock()
{
    static const MemoClock clock{[] { return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute, Second)); },
                                 QLocale::c()};
    return clock;
}

// Encodes into a heap buffer of exactly the send buffer's size, first filled
// with fill; returns the count and the buffer.
std::int32_t Encode(const MemoLines& memo, std::uint8_t fill, std::vector<std::uint8_t>& out)
{
    auto buffer = std::make_unique<std::uint8_t[]>(SendBufferSize);
    std::fill_n(buffer.get(), SendBufferSize, fill);
    std::int32_t count = -1;
    EncodeMemoText(memo, count, UserText1, UserText2,
                   std::span<std::uint8_t, SendBufferSize>(buffer.get(), SendBufferSize), FixedClock());
    CHECK(count >= 0 && count <= SendBufferSize);
    CHECK(MemoByteCount(memo, UserText1, UserText2, FixedClock()) == count);
    for (int i = count; i < SendBufferSize; ++i)
        CHECK(buffer[i] == fill);
    out.assign(buffer.get(), buffer.get() + count);
    return count;
}

// The lines of a file as a plain reference reads them, apart from the reader.
QStringList PlainSplit(const QByteArray& bytes)
{
    // The text after one mark, decoded behind a plain letter so that a second
    // mark is not taken for the first; valid when it encodes back the same.
    const QByteArray body = "x" + (bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes);
    QString text = QString::fromUtf8(body);
    if (text.toUtf8() == body)
        text.remove(0, 1);
    else
        text = QString::fromLatin1(bytes);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    if (lines.last().isEmpty())
        lines.removeLast(); // nothing after the last break (or no text at all)
    return lines;
}

// The byte of each character from 0x80 up.
const std::map<char32_t, std::uint8_t>& Cp437Bytes()
{
    static const std::map<char32_t, std::uint8_t> bytes = [] {
        std::map<char32_t, std::uint8_t> m;
        for (std::size_t i = 0; i < Cp437UpperHalf().size(); ++i)
            m.emplace(Cp437UpperHalf()[i], std::uint8_t(0x80 + i));
        return m;
    }();
    return bytes;
}

// One character's byte: ASCII as it is, the rest its code page 437 byte, or
// '?' (the program's choice) for a character the code page cannot show.
std::uint8_t CharByte(char32_t c)
{
    if (c < 0x80)
        return std::uint8_t(c);
    const auto it = Cp437Bytes().find(c);
    return it != Cp437Bytes().end() ? it->second : std::uint8_t('?');
}

// The escape notation read plainly, a state and a few digits, apart from the
// encoder: what the lines should encode to. Output stops once it holds 2048
// bytes, checked after each character; a whole text that does not fit in
// the 2049 bytes is cut there (the program's choice).
std::vector<std::uint8_t> PlainEncode(const QStringList& lines)
{
    enum { Text, Escape, Hex, Comment, DateTime } state = Text;
    std::vector<int> digits; // pending octal or hexadecimal digits, as typed
    std::vector<std::uint8_t> out;
    auto text = [&](const QByteArray& bytes) {
        for (char b : bytes)
            if (out.size() < 2049)
                out.push_back(std::uint8_t(b));
    };
    auto hexValue = [](char32_t c) {
        if (c >= '0' && c <= '9')
            return int(c - '0');
        if (c >= 'a' && c <= 'f')
            return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return int(c - 'A' + 10);
        return -1;
    };
    for (const QString& line : lines) {
        if (state == Comment)
            state = Text;
        for (char32_t c : line.toUcs4()) {
            switch (state) {
            case Text:
                if (c == ';')
                    state = Comment;
                else if (c == '\\')
                    state = Escape, digits.clear();
                else
                    out.push_back(CharByte(c));
                break;
            case Comment:
                break;
            case Hex:
                if (hexValue(c) >= 0 && digits.size() < 2)
                    digits.push_back(hexValue(c));
                if (digits.size() == 2) {
                    out.push_back(std::uint8_t(digits[0] * 16 + digits[1]));
                    digits.clear();
                    state = Text;
                }
                break;
            case DateTime: {
                static const std::map<char32_t, int> fields = {
                    {'Y', Year % 100 / 10}, {'y', Year % 10},   {'M', Month / 10},  {'m', Month % 10},
                    {'D', Day / 10},        {'d', Day % 10},    {'H', Hour / 10},   {'h', Hour % 10},
                    {'N', Minute / 10},     {'n', Minute % 10}, {'S', Second / 10}, {'s', Second % 10}};
                const auto f = fields.find(c);
                if (f != fields.end())
                    out.push_back(std::uint8_t('0' + f->second));
                else
                    state = Text; // and the character is dropped
                break;
            }
            case Escape:
                if (c >= '0' && c <= '7') {
                    digits.push_back(int(c - '0'));
                    if (digits.size() == 3) {
                        out.push_back(std::uint8_t((digits[0] * 64 + digits[1] * 8 + digits[2]) % 256));
                        digits.clear();
                        state = Text;
                    }
                    break;
                }
                if (c == '$' || c == 'x' || c == 'X') {
                    state = Hex; // octal digits so far are the first hex digits
                    break;
                }
                state = Text;
                digits.clear();
                // The escapes that stand for one byte.
                static const std::map<char32_t, std::uint8_t> oneByte = {
                    {'B', 0x08}, {'b', 0x08}, {'F', 0x0C}, {'f', 0x0C}, {'N', 0x0A}, {'n', 0x0A},  {'R', 0x0D},
                    {'r', 0x0D}, {'T', 0x09}, {'t', 0x09}, {';', 0x3B}, {'"', 0x22}, {'\\', 0x5C}, {'\'', 0x27}};
                if (const auto e = oneByte.find(c); e != oneByte.end())
                    out.push_back(e->second);
                else if (c == 'D' || c == 'd')
                    state = DateTime;
                else if (c == 'H' || c == 'h')
                    text(LongTime);
                else if (c == 'J' || c == 'j')
                    text(ShortDate);
                else if (c == 'U' || c == 'u') {
                    QByteArray bytes;
                    for (char32_t u : (c == 'U' ? UserText1 : UserText2).toUcs4())
                        bytes.append(char(CharByte(u)));
                    text(bytes);
                } else
                    out.push_back(CharByte(c)); // the backslash is dropped
                break;
            }
            if (out.size() >= 2048)
                return out;
        }
    }
    return out; // whatever is pending is dropped
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromStdString(FuzzScratchDir() + "/send.txt");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            FuzzFail("cannot write the input file");
    }
    const SendTextFile::ReadResult read = SendTextFile::ReadLines(path);
    CHECK(read.opened && read.ok);
    CHECK(read.lines == PlainSplit(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));

    // What is saved reads back as the same lines.
    try {
        SendTextFile::WriteLines(path, read.lines);
    } catch (const std::runtime_error&) {
        FuzzFail("cannot save the lines");
    }
    const SendTextFile::ReadResult again = SendTextFile::ReadLines(path);
    CHECK(again.ok && again.lines == read.lines);

    const MemoLines memo = MemoLinesFrom(read.lines);
    std::vector<std::uint8_t> zeros, ones;
    const std::int32_t count = Encode(memo, 0x00, zeros);
    CHECK(Encode(memo, 0xFF, ones) == count);
    CHECK(zeros == ones);
    CHECK(zeros == PlainEncode(read.lines));
    FuzzCounted();
    return 0;
}
