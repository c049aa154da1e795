// libFuzzer target for the send-text file reader and the escape-notation
// encoder on what it reads. An input is the file's bytes, any of them.
//
// Checks: the file reads as lines without line breaks, and saving those
// lines and reading them back gives the same lines. Encoding them (with a
// fixed clock and locale, a short and a very long user text) gives at most
// 2049 bytes in a buffer of exactly that size, writes no byte past the count
// it reports, gives the same bytes whatever the buffer held before, and the
// byte count of the memo equals that count.
#include "FuzzCheck.h"
#include "EscapeEncoder.h"
#include "SendTextFile.h"

#include <QFile>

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
    for (const QString& line : read.lines)
        CHECK(!line.contains(u'\r') && !line.contains(u'\n'));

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
