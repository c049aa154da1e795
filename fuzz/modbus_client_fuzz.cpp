// libFuzzer target for the Modbus TCP client's answer handling: the bytes a
// server sends back after each request, split anywhere, for every operation
// of the client. The bytes reach the client's own wait-and-parse code through
// its connection's test peer, exactly where a socket would deliver them.
//
// An input is
//   [0]  settings: bit 0 AutoConnect (else one kept connection, identifiers
//        running 1, 2, 3 ...); bits 1-5 how each answer ends: 0-19 the peer
//        closes, 20-29 TimeOut 0 (no waiting), 31 silence with a 1 ms
//        TimeOut (rare, and one operation only: it costs the millisecond);
//        bit 6 BaseRegister 0 (else 1); bit 7 UnitID 17 (else 255)
//   then operations, each
//   [op] bits 0-1: 0 read holding registers, 1 write single register,
//        2 write multiple registers, 3 write bytes as registers;
//        bit 2 (read) a values array shorter than the count, (write
//        multiple, bytes) odd flag; bit 3 (bytes) low byte first
//   [n]  count of registers, values or bytes
//   [r r] register number
//   [s]  bytes left over from before the request, [s bytes]
//   [k]  number of cuts, [k cuts]: answer chunk lengths, cycled (0: the rest)
//   [l l] answer length, [l bytes]: what the server sends back
//
// Checks, besides no crash and no read or write past a buffer, against a
// model of the framing written apart from the client (Judge):
//  - true only for the answer that carries the request's transaction
//    identifier and function code with the Length its byte count (or echo)
//    owes, and a read's values are exactly that answer's registers (0 where
//    it carried none);
//  - never true for a malformed answer (a Length below 2 or above 254, one
//    that disagrees with the byte count, echo or exception code, an odd
//    register byte count), however its bytes arrive;
//  - false leaves a read's values 0; an exception leaves them untouched; an
//    event hands over the judged frame's bytes and no others;
//  - when the peer closes after its bytes, the verdict is the one the answer
//    calls for (true, exception event, mismatch event, or for a malformed
//    one a mismatch event and the connection closed);
//  - each request is, byte for byte, the one asked for, built here from the
//    framing apart from the client (AskedRequest): transaction identifier
//    low byte first, protocol 0, Length, unit, function code, the register
//    number less BaseRegister, quantity, byte count (one less with the odd
//    flag) and the values big-endian, or the text's bytes two to a register,
//    each pair swapped with low byte first.
#include "FuzzCheck.h"
#include "ModbusClient.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace modbus;

namespace {

using Bytes = std::vector<uint8_t>;

// The connection under the client: leftovers arrive before the request is
// sent, the answer in its chunks after it, then the ending.
class ScriptedPeer : public TcpClient::TestPeer {
public:
    enum class Ending { Close, Nothing };

    void Load(Bytes stale, std::vector<Bytes> chunks, Ending ending)
    {
        stale_ = std::move(stale);
        chunks_ = std::move(chunks);
        next_ = 0;
        ending_ = ending;
        sent_.clear();
        requests_ = 0;
    }
    const Bytes& SentBytes() const { return sent_; }
    int Requests() const { return requests_; }

    void Sent(std::span<const uint8_t> bytes) override
    {
        sent_.assign(bytes.begin(), bytes.end());
        ++requests_;
    }
    Arrival Receive(std::vector<uint8_t>& input, int) override
    {
        if (requests_ == 0) {
            if (stale_.empty())
                return Arrival::Nothing;
            input.insert(input.end(), stale_.begin(), stale_.end());
            stale_.clear();
            return Arrival::Data;
        }
        if (next_ < chunks_.size()) {
            const Bytes& c = chunks_[next_++];
            input.insert(input.end(), c.begin(), c.end());
            return Arrival::Data;
        }
        return ending_ == Ending::Close ? Arrival::Closed : Arrival::Nothing;
    }

private:
    Bytes stale_;
    std::vector<Bytes> chunks_;
    std::size_t next_ = 0;
    Ending ending_ = Ending::Close;
    Bytes sent_;
    int requests_ = 0;
};

class FuzzClient : public ModBusClient {
public:
    using TcpClient::SetTestPeer;
};

// Reads the input front to back; past its end every read gives 0.
struct Reader {
    const uint8_t* p;
    std::size_t left;
    bool empty() const { return left == 0; }
    uint8_t byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }
    uint16_t word()
    {
        const uint8_t high = byte();
        return uint16_t(high << 8 | byte());
    }
    Bytes bytes(std::size_t n)
    {
        n = std::min(n, left);
        Bytes out(p, p + n);
        p += n;
        left -= n;
        return out;
    }
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// What one operation asks for, as the caller put it.
struct Asked {
    uint16_t id;
    uint8_t unit;
    uint8_t fc;
    uint16_t address;             // register number less BaseRegister
    uint16_t quantity;            // registers read or written
    uint16_t value;               // write single register
    std::vector<uint16_t> values; // write multiple registers
    std::vector<uint8_t> bytes;   // write bytes as registers: the count's bytes, 0 past the text
    bool odd = false;             // the byte count says one byte less
    bool lowByteFirst = false;
};

// The request frame for it, from the protocol alone.
Bytes AskedRequest(const Asked& a)
{
    Bytes f = {uint8_t(a.id), uint8_t(a.id >> 8), 0, 0, 0, 0, a.unit, a.fc};
    auto put16 = [&f](unsigned v) {
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
    };
    put16(a.address);
    if (a.fc == 3) {
        put16(a.quantity);
    } else if (a.fc == 6) {
        put16(a.value);
    } else {
        put16(a.quantity);
        f.push_back(uint8_t(2 * a.quantity - (a.odd ? 1 : 0)));
        for (uint16_t v : a.values)
            put16(v);
        for (std::size_t i = 0; i < 2u * a.quantity && !a.bytes.empty(); i += 2) {
            const uint8_t first = i < a.bytes.size() ? a.bytes[i] : 0;
            const uint8_t second = i + 1 < a.bytes.size() ? a.bytes[i + 1] : 0;
            f.push_back(a.lowByteFirst ? second : first);
            f.push_back(a.lowByteFirst ? first : second);
        }
    }
    f[4] = uint8_t((f.size() - 6) >> 8);
    f[5] = uint8_t(f.size() - 6);
    return f;
}

// The verdict on the bytes a server sent back, from the protocol alone:
// frames follow one another, each 6 bytes up to and with Length, then Length
// more (2 to 254: no answer is shorter or longer). The first frame with the
// request's transaction identifier is the answer; a whole frame of another
// identifier is an earlier request's and is passed over. Malformed: a Length
// outside 2 to 254 (where that frame ends is unknown), or an answer whose
// Length is not what its function code and byte count owe (a read: byte count
// + 3; a write's echo: 6; an exception: 3), or a register read with an odd
// byte count. at: where the judged frame starts; sure: how many of its bytes
// the client must have read to judge it.
struct Verdict {
    enum Kind { Incomplete, Taken, Malformed } kind = Incomplete;
    std::size_t at = 0;
    std::size_t sure = 0;
    Bytes frame; // the judged frame's bytes as far as they came, at most the record
};

Verdict Judge(const Bytes& stream, uint8_t id0, uint8_t id1, uint8_t fc)
{
    Verdict v;
    std::size_t at = 0;
    for (;;) {
        const std::size_t left = stream.size() - at;
        const uint8_t* h = stream.data() + at;
        v.at = at;
        v.frame.assign(h, h + std::min(left, ModBusFrameSize));
        if (left < 6)
            return v;
        const std::size_t length = be16(h + 4);
        if (length < 2 || length > 254) {
            v.kind = Verdict::Malformed;
            v.sure = 6;
            return v;
        }
        const std::size_t frame = length + 6;
        if (h[0] == id0 && h[1] == id1) {
            if (left < std::min<std::size_t>(frame, 9))
                return v;
            const uint8_t code = h[7];
            const uint8_t byteCount = frame > 8 ? h[8] : 0;
            std::size_t owed = 0;
            if (code == (fc | 0x80))
                owed = 3;
            else if (code == fc)
                owed = fc == 3 ? byteCount + 3u : 6;
            if ((owed != 0 && owed != length) || (code == fc && fc == 3 && byteCount % 2 == 1)) {
                v.kind = Verdict::Malformed;
                v.sure = std::min<std::size_t>(frame, 9);
                return v;
            }
            if (left < frame)
                return v;
            v.kind = Verdict::Taken;
            v.sure = frame;
            v.frame.resize(frame);
            return v;
        }
        if (left < frame)
            return v;
        at += frame;
    }
}

// Returns false when the operation used no transaction identifier.
bool RunOperation(FuzzClient& client, ScriptedPeer& peer, Reader& in, ScriptedPeer::Ending ending,
                  bool noWait, uint16_t expectedId)
{
    const uint8_t op = in.byte();
    const uint8_t n = in.byte();
    const uint16_t reg = in.word();
    Bytes stale = in.bytes(in.byte());
    Bytes cuts = in.bytes(in.byte());
    Bytes answer = in.bytes(in.word());

    std::vector<Bytes> chunks;
    for (std::size_t at = 0, i = 0; at < answer.size(); ++i) {
        std::size_t len = cuts.empty() ? 0 : cuts[i % cuts.size()];
        if (len == 0 || len > answer.size() - at)
            len = answer.size() - at;
        chunks.emplace_back(answer.begin() + long(at), answer.begin() + long(at + len));
        at += len;
    }
    peer.Load(std::move(stale), std::move(chunks), ending);

    if (!client.AutoConnect && !client.Connected())
        client.Connect();

    const uint8_t kind = op & 3;
    const uint8_t fc = kind == 0 ? 3 : kind == 1 ? 6 : 16;
    const uint16_t sentinel = 0xA5C3;
    // Read: an array of the count asked, or a shorter one; one value more is
    // kept as a sentinel that must never change.
    const std::size_t arrayLength = kind == 0 && (op & 4) ? n / 2 : n;
    std::vector<uint16_t> values(arrayLength + 1, sentinel);
    const std::span<uint16_t> valuesSpan(values.data(), arrayLength);
    std::vector<uint16_t> writeValues(n);
    for (std::size_t i = 0; i < writeValues.size(); ++i)
        writeValues[i] = uint16_t(reg * 31 + i);
    // The text lies in a buffer of exactly its size, which may be shorter
    // than the count.
    // Bytes that differ from their neighbours, so that a swapped pair shows.
    Bytes text(std::min<std::size_t>(n, 1 + (op >> 4) * 17));
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t(op + 37 * i);

    int errorEvents = 0;
    int mismatchEvents = 0;
    ModBusResponseBuffer eventBuffer{};
    client.OnResponseError = [&](uint8_t f, uint8_t code, const ModBusResponseBuffer& r) {
        CHECK(f == fc);
        CHECK(code == r.DataBuffer[0]);
        ++errorEvents;
        eventBuffer = r;
    };
    client.OnResponseMismatch = [&](uint8_t f, uint8_t responseCode, const ModBusResponseBuffer& r) {
        CHECK(f == fc);
        CHECK(responseCode == r.FunctionCode);
        ++mismatchEvents;
        eventBuffer = r;
    };

    bool result = false;
    bool tcpError = false;
    bool modbusError = false;
    try {
        switch (kind) {
        case 0:
            result = client.ReadHoldingRegisters(reg, n, valuesSpan);
            break;
        case 1:
            result = client.WriteSingleRegister(reg, uint16_t(reg ^ 0x5A5A));
            break;
        case 2:
            result = client.WriteMultipleRegisters(reg, writeValues, op & 4);
            break;
        default:
            result = client.WriteBytesAsRegisters(reg, text, n, op & 4, op & 8);
            break;
        }
    } catch (const TcpError&) {
        tcpError = true;
    } catch (const ModBusError&) {
        modbusError = true;
    }
    CHECK(values[arrayLength] == sentinel);

    if (kind == 3 && text.empty()) {
        // An empty text is refused before anything is sent.
        CHECK(!result && !tcpError && !modbusError && peer.Requests() == 0);
        return false;
    }
    // More than one request carries is refused whole, before anything is
    // sent or an identifier is used.
    if ((kind == 0 && n > ModBusClient::MaxReadRegisters) || (kind == 2 && n > ModBusClient::MaxWriteRegisters) ||
        (kind == 3 && n > 2 * ModBusClient::MaxWriteRegisters)) {
        CHECK(modbusError && !result && peer.Requests() == 0);
        for (std::size_t i = 0; i < arrayLength; ++i)
            CHECK(values[i] == sentinel);
        return false;
    }
    if (modbusError && peer.Requests() == 0) {
        // A write of no registers at all fails in the packing routine,
        // before anything is sent.
        CHECK((kind == 2 || kind == 3) && n == 0);
        return true;
    }
    CHECK(peer.Requests() == 1);

    // The request as sent is the one asked for, byte for byte.
    const Bytes& sent = peer.SentBytes();
    CHECK(sent.size() >= 12 && sent.size() <= ModBusFrameSize);
    Asked asked{expectedId, client.UnitID, fc, uint16_t(reg - client.BaseRegister), n, uint16_t(reg ^ 0x5A5A), {}, {}};
    if (kind == 2) {
        asked.values = writeValues;
        asked.odd = op & 4;
    } else if (kind == 3) {
        asked.quantity = uint16_t((n + 1) / 2);
        asked.bytes.assign(n, 0);
        std::copy_n(text.begin(), std::min<std::size_t>(n, text.size()), asked.bytes.begin());
        asked.odd = (op & 4) && n % 2 == 1;
        asked.lowByteFirst = op & 8;
    }
    CHECK(sent == AskedRequest(asked));

    const Verdict a = Judge(answer, sent[0], sent[1], fc);
    const std::size_t filled = std::min<std::size_t>(n, arrayLength);
    if (a.kind != Verdict::Incomplete)
        FuzzCounted();
    // With everything delivered, the peer closing and time to wait, the
    // client's verdict is the model's, exactly.
    const bool exact = ending == ScriptedPeer::Ending::Close && !noWait;
    const bool taken = a.kind == Verdict::Taken;
    const uint8_t answerCode = taken ? a.frame[7] : 0;

    if (modbusError) {
        // Only a whole read answer with no registers, or more than were asked.
        CHECK(kind == 0 && taken && answerCode == 3);
        const std::size_t regs = a.frame[8] / 2u;
        CHECK(regs == 0 || regs > n);
        for (std::size_t i = 0; i < arrayLength; ++i)
            CHECK(values[i] == sentinel);
        return true;
    }
    if (tcpError) {
        // Only a peer that closed before the whole answer was there.
        CHECK(ending == ScriptedPeer::Ending::Close);
        CHECK(a.kind == Verdict::Incomplete);
        return true;
    }
    // A malformed answer is never true, whatever arrived when.
    if (a.kind == Verdict::Malformed)
        CHECK(!result);

    if (result) {
        CHECK(errorEvents == 0 && mismatchEvents == 0);
        CHECK(taken && answerCode == fc);
        if (kind == 0) {
            const std::size_t regs = a.frame[8] / 2u;
            CHECK(a.frame[8] % 2 == 0 && be16(a.frame.data() + 4) == a.frame[8] + 3u);
            CHECK(regs >= 1 && regs <= n);
            for (std::size_t i = 0; i < filled; ++i)
                CHECK(values[i] == (i < regs ? be16(a.frame.data() + 9 + 2 * i) : 0));
        } else {
            CHECK(be16(a.frame.data() + 4) == 6);
        }
    } else {
        CHECK(errorEvents + mismatchEvents <= 1);
        for (std::size_t i = 0; i < (kind == 0 ? filled : 0); ++i)
            CHECK(values[i] == 0);
        // An event hands over the frame the model judges, as far as the
        // client read it, never bytes of another.
        const auto* rec = reinterpret_cast<const uint8_t*>(&eventBuffer);
        for (std::size_t i = 0; i < sizeof eventBuffer; ++i) {
            const uint8_t streamByte = i < a.frame.size() ? a.frame[i] : 0;
            CHECK(rec[i] == 0 || rec[i] == streamByte);
            if (exact && errorEvents + mismatchEvents == 1 && i < a.sure)
                CHECK(rec[i] == streamByte);
        }
    }

    if (exact) {
        switch (a.kind) {
        case Verdict::Incomplete:
            CHECK(false); // the closing peer raises, handled above
            break;
        case Verdict::Malformed:
            CHECK(!result && mismatchEvents == 1 && errorEvents == 0);
            // Closed, so that the rest of the bad frame is never read as
            // the next request's answer.
            CHECK(!client.Connected());
            break;
        case Verdict::Taken:
            if (answerCode == fc)
                CHECK(result);
            else if (answerCode == (fc | 0x80))
                CHECK(!result && errorEvents == 1 && mismatchEvents == 0);
            else
                CHECK(!result && mismatchEvents == 1 && errorEvents == 0);
            CHECK(client.AutoConnect || client.Connected());
            break;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Reader in{data, size};
    const uint8_t settings = in.byte();
    const unsigned endingChoice = (settings >> 1) & 31;

    // One client for the whole run: setting one up costs more than most inputs.
    static ScriptedPeer peer;
    static FuzzClient& client = [&]() -> FuzzClient& {
        auto* c = new FuzzClient;
        c->SetTestPeer(&peer);
        c->Host = "test-peer";
        return *c;
    }();
    client.Disconnect();
    client.AutoConnect = settings & 1;
    client.BaseRegister = settings & 0x40 ? 0 : 1;
    client.UnitID = settings & 0x80 ? 17 : 255;
    const bool noWait = endingChoice >= 20 && endingChoice <= 29;
    const bool silence = endingChoice == 31;
    client.TimeOut = noWait ? 0 : silence ? 1 : 15000;
    const auto ending = noWait || silence ? ScriptedPeer::Ending::Nothing : ScriptedPeer::Ending::Close;

    uint16_t id = 0;
    for (int ops = 0; ops < (silence ? 1 : 16) && !in.empty(); ++ops) {
        // A kept connection that the peer closed is opened anew, which
        // starts the identifiers over.
        if (client.PeerClosed())
            client.Disconnect();
        if (client.AutoConnect || !client.Connected())
            id = 0;
        ++id;
        if (!RunOperation(client, peer, in, ending, noWait, id))
            --id;
    }
    return 0;
}
