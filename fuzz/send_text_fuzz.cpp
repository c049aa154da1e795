// libFuzzer target for the send-text file reader and the escape-notation
// encoder on what it reads. An input is the file's bytes, any of them.
//
// Checks: the lines read are those of a plain split of the file's text
// (decoded as UTF-8 after one byte order mark, or byte for byte when it is no
// UTF-8; split at CR LF, LF and CR; a break at the very end ends the last
// line and adds none), and saving those lines and reading them back gives the
// same lines. Encoding them (with a fixed clock and locale, a short and a
// very long user text) gives at most 2049 bytes in a buffer of exactly that
// size, writes no byte past the count it reports, gives the same bytes
// whatever the buffer held before, and the byte count of the memo equals that
// count.
#include "FuzzCheck.h"
#include "core/EscapeEncoder.h"
#include "core/SendTextFile.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const MemoClock& FixedClock()
{
    static const MemoClock clock{[] { return QDateTime(QDate(2024, 12, 13), QTime(14, 5, 9)); }, QLocale::c()};
    return clock;
}

// Encodes into a heap buffer of exactly the send buffer's size, first filled
// with fill; returns the count and the buffer.
std::int32_t Encode(const MemoLines& memo, std::uint8_t fill, std::vector<std::uint8_t>& out)
{
    static const QString user1 = QStringLiteral("AB");
    static const QString user2 = QString(2100, QChar(0xE9)); // é: one byte each, past the whole buffer
    auto buffer = std::make_unique<std::uint8_t[]>(SendBufferSize);
    std::fill_n(buffer.get(), SendBufferSize, fill);
    std::int32_t count = -1;
    EncodeMemoText(memo, count, user1, user2, std::span<std::uint8_t, SendBufferSize>(buffer.get(), SendBufferSize),
                   FixedClock());
    CHECK(count >= 0 && count <= SendBufferSize);
    CHECK(MemoByteCount(memo, user1, user2, FixedClock()) == count);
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
    FuzzCounted();
    return 0;
}
