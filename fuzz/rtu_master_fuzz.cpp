// libFuzzer target for the Modbus RTU master's answer parser: requests, then
// bytes as they arrive from the serial port in any chunking, timer ticks and
// requests started from inside a lamp change (the window's event loop runs
// there). An input is a run of commands:
//   [c & 7 == 0] [n] [n bytes]   bytes received as they are
//   [c & 7 == 1] [n] [n bytes]   bytes received with their CRC appended, so
//                                that CRC-valid garbage gets past the check
//   [c & 7 == 2]                 one tick of the status timer
//   [c & 7 == 3] [slave] [reg reg] [value value]   a request: bits 3-4 of c
//                                pick read of 1 register, read of 2, write
//                                single, send (value mod 300 data bytes);
//                                bit 5 big endian; bit 6 the next lamp change
//                                while bytes are taken starts a read of 1
//                                register from the same slave
//   [c & 7 == 4]                 connect (forget the pending request)
//   anything else                nothing
//
// Checks: a value is shown only for a read whose received bytes, from the
// first one after the request, are exactly the whole answer (slave, function
// 3, byte count of the quantity asked, data, valid CRC), and the value is that
// answer's data; it is shown at most once per request. Conversely every such
// answer, and every whole exception or write answer, gets its verdict on the
// lamps at its last byte. The byte count since the request is kept exactly.
#include "FuzzCheck.h"
#include "core/RtuMaster.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the answer to the current request must be, judged on the bytes
// received since it was written.
enum class Expect { None, Good, Exception, Incomplete, Wrong };

struct Request {
    std::uint8_t slave = 0;
    std::uint8_t function = 0;
    int quantity = 1;
    bool awaited = false;
};

Expect Judge(const Request& r, const Bytes& got)
{
    if (!r.awaited)
        return Expect::None;
    if (got.empty())
        return Expect::Incomplete;
    if (got[0] != r.slave)
        return Expect::Wrong;
    if (got.size() < 2)
        return Expect::Incomplete;
    const bool exception = got[1] == (r.function | 0x80);
    std::size_t length = 8;
    if (exception)
        length = 5;
    else if (got[1] != r.function)
        return Expect::Wrong;
    else if (r.function == Rtu::FunctionReadHolding) {
        if (got.size() < 3)
            return Expect::Incomplete;
        if (got[2] != 2 * r.quantity)
            return Expect::Wrong;
        length = 5 + 2 * std::size_t(r.quantity);
    }
    if (got.size() < length)
        return Expect::Incomplete;
    const std::uint16_t crc = Rtu::Crc16(std::span<const std::uint8_t>(got.data(), length - 2));
    if (got[length - 2] != (crc & 0xFF) || got[length - 1] != (crc >> 8))
        return Expect::Wrong;
    return exception ? Expect::Exception : Expect::Good;
}

struct Harness {
    ReadValueBuffer readValue{};
    RtuMaster master;
    Request request;
    Bytes since;        // bytes taken since the request was written
    const Bytes* chunk = nullptr; // the chunk being received
    int shown = 0;      // values shown for the current request
    bool restartArmed = false;
    bool restarted = false;
    // The request whose answer was judged when a new one started from its
    // lamp change, and the bytes it was judged on.
    Request judged;
    Bytes judgedBytes;
    // The lamps as last set (index 0 unused).
    int lamp[3] = {-1, RtuMaster::StatusGreen, RtuMaster::StatusGreen};

    Harness()
        : master(readValue, {[this](int l, std::uint8_t s) { OnLamp(l, s); },
                             [this](const ReadValueBuffer& b) { OnShow(b); }})
    {
    }

    // The bytes the master has taken since the request, at this moment.
    Bytes Taken() const
    {
        Bytes all = since;
        const std::size_t fromChunk = master.RxCount() - since.size();
        if (chunk) {
            CHECK(fromChunk <= chunk->size());
            all.insert(all.end(), chunk->begin(), chunk->begin() + long(fromChunk));
        } else {
            CHECK(fromChunk == 0);
        }
        return all;
    }

    void OnLamp(int l, std::uint8_t s)
    {
        CHECK(l == 1 || l == 2);
        lamp[l] = s;
        if (restartArmed && chunk) {
            restartArmed = false;
            judged = request;
            judgedBytes = Taken();
            Begin(0, request.slave, 1, 0, false);
            restarted = true;
        }
    }

    void OnShow(const ReadValueBuffer& b)
    {
        // A value shown after a new request started from a lamp change is
        // the judged answer's.
        const Request& r = restarted ? judged : request;
        const Bytes got = restarted ? judgedBytes : Taken();
        CHECK(r.function == Rtu::FunctionReadHolding);
        CHECK(Judge(r, got) == Expect::Good);
        const std::size_t length = 5 + 2 * std::size_t(r.quantity);
        CHECK(got.size() == length); // shown at the answer's last byte
        for (int i = 0; i < 2 * r.quantity; ++i)
            CHECK(b[std::size_t(i)] == got[3 + std::size_t(i)]);
        if (!restarted) {
            for (int i = 0; i < 2 * r.quantity; ++i)
                CHECK(readValue[std::size_t(i)] == got[3 + std::size_t(i)]);
            ++shown;
            CHECK(shown == 1);
        }
        FuzzCounted();
    }

    // kind: 0 read 1, 1 read 2, 2 write, 3 send.
    void Begin(int kind, std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian)
    {
        Request r{slave, 0, 1, slave != 0};
        chunk = nullptr;
        switch (kind) {
        case 0:
        case 1: {
            r.function = Rtu::FunctionReadHolding;
            r.quantity = kind + 1;
            const Rtu::Frame f = master.BeginRead(slave, reg, kind + 1);
            CHECK(f.Length == 8);
            break;
        }
        case 2:
            r.function = Rtu::FunctionWriteSingle;
            master.BeginWrite(slave, reg, value, bigEndian);
            break;
        default: {
            r.function = Rtu::FunctionWriteMultiple;
            Bytes data(value % 300);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = std::uint8_t(i * 7 + value);
            const auto frame = master.BeginSend(slave, reg, data, bigEndian);
            CHECK(frame.has_value() == (data.size() <= Rtu::MaxSendBytes));
            if (!frame)
                r.awaited = false;
            break;
        }
        }
        request = r;
        since.clear();
        shown = 0;
        CHECK(master.RxCount() == 0);
        CHECK(master.AnswerAwaited() == request.awaited);
    }

    void Receive(const Bytes& bytes)
    {
        const Expect before = Judge(request, since);
        const int shownBefore = shown;
        chunk = &bytes;
        restarted = false;
        master.Receive(bytes);
        chunk = nullptr;
        if (restarted)
            return; // the rest of the chunk came before the new request
        since.insert(since.end(), bytes.begin(), bytes.end());
        CHECK(master.RxCount() == std::uint16_t(since.size()));

        // An answer judged by these bytes gets its verdict now.
        const Expect now = Judge(request, since);
        if (before != Expect::Incomplete || now == Expect::Incomplete || now == Expect::None)
            return;
        CHECK(!master.AnswerAwaited());
        CHECK(master.TimeoutTicks() == 0);
        switch (now) {
        case Expect::Good:
            CHECK(lamp[1] == RtuMaster::StatusGreen && lamp[2] == RtuMaster::StatusGreen);
            CHECK(shown == shownBefore + (request.function == Rtu::FunctionReadHolding ? 1 : 0));
            break;
        case Expect::Exception:
            CHECK(lamp[1] == RtuMaster::StatusRed && lamp[2] == RtuMaster::StatusGreen);
            break;
        case Expect::Wrong:
            CHECK(lamp[2] == RtuMaster::StatusRed);
            break;
        default:
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness h;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const std::uint8_t c = next();
        switch (c & 7) {
        case 0:
        case 1: {
            const std::size_t n = std::min<std::size_t>(next(), size - at);
            Bytes bytes(data + at, data + at + n);
            at += n;
            if (c & 7) {
                const std::uint16_t crc = Rtu::Crc16(bytes);
                bytes.push_back(std::uint8_t(crc & 0xFF));
                bytes.push_back(std::uint8_t(crc >> 8));
            }
            h.Receive(bytes);
            break;
        }
        case 2: {
            const int ticks = h.master.TimeoutTicks();
            h.master.Tick();
            if (ticks == 1)
                CHECK(h.lamp[2] == RtuMaster::StatusRed);
            break;
        }
        case 3: {
            const std::uint8_t slave = next();
            const std::uint8_t regHigh = next();
            const std::uint16_t reg = std::uint16_t(regHigh << 8 | next());
            const std::uint8_t valueHigh = next();
            const std::uint16_t value = std::uint16_t(valueHigh << 8 | next());
            h.Begin((c >> 3) & 3, slave, reg, value, c & 0x20);
            h.restartArmed = c & 0x40;
            break;
        }
        case 4:
            h.restartArmed = false;
            h.master.Connected();
            h.request.awaited = false;
            h.since.clear();
            CHECK(!h.master.AnswerAwaited());
            break;
        default:
            break;
        }
    }
    return 0;
}
