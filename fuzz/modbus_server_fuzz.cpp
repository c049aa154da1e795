// libFuzzer target for the server's request path: framing, checks, dispatch,
// coil and register packing, responses and the log. Each input is
//   [0]    settings: bit 0 one-shot, bit 1 log on, bits 2-3 unit id choice,
//          bit 4 handlers on, bit 5 handlers set an error code, bit 6 framed
//   [1..4] MinRegister and MaxRegister, [5] BaseRegister
//   [6..]  the bytes a client sends, then its side ends. Framed, they are
//          records [k][k bytes: unit, function code, data] that each get a
//          header with Length k, so that most inputs carry many whole frames.
// The bytes reach the server through a socket pair and are served the way a
// server's worker serves them. What comes back is checked, field by field,
// against a plain model of the server written apart from its code: which
// frames get one answer (and which none), each answer's transaction and
// protocol identifiers, Length, unit, function code, exception code, byte
// count, values, echoed address and quantity or value; and the events the
// handlers see, with their register number, count and written values.
#include "FuzzCheck.h"
#include "ModbusServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace modbus;

namespace {

class FuzzServer : public ModBusServer {
public:
    using ModBusServer::HandleRequest;
    using ModBusServer::ServeConnectionStep;
};

unsigned long long framesFed = 0;

void report()
{
    std::fprintf(stderr, "frames fed: %llu\n", framesFed);
}

// Whole frames at the front of the bytes, cut as the server cuts them.
unsigned CountFrames(const uint8_t* data, std::size_t size)
{
    unsigned frames = 0;
    while (size >= 6) {
        const std::size_t length = std::size_t(data[4]) << 8 | data[5];
        if (length < ModBusServer::MinFrameLength || length > ModBusServer::MaxFrameLength || size < length + 6)
            break;
        ++frames;
        data += length + 6;
        size -= length + 6;
    }
    return frames;
}

FuzzServer& Server()
{
    static FuzzServer* server = [] {
        auto* s = new FuzzServer; // lives until exit: connection-free, nothing to stop
        s->Bindings = {{"127.0.0.1", 0}};
        s->SetActive(true); // responses are only sent while active
        s->LogFile = "/dev/null";
        std::atexit(report);
        return s;
    }();
    return *server;
}

using Bytes = std::vector<uint8_t>;

// What a handler was given: the event, its register number and count, and
// for writes the values stored (as far as the event's array reaches).
struct Event {
    char kind; // c/i read coils/inputs, h/n read holding/input registers, w write coils, r write registers, e error, f invalid function
    int32_t regNr = 0;
    int32_t count = 0;
    std::vector<uint16_t> values;
    bool operator==(const Event&) const = default;
};

std::vector<Event> seen;

// The values the handlers answer reads with, a plain function of the
// register number: the model computes them the same way.
uint8_t CoilByte(int32_t regNr, int32_t i) { return uint8_t((regNr + i) * 31); }
uint16_t RegisterValue(int32_t regNr, int32_t i) { return uint16_t(regNr * 7 + i); }

void SetHandlers(FuzzServer& s, bool on, uint8_t error)
{
    if (!on) {
        s.OnReadCoils = nullptr;
        s.OnReadInputBits = nullptr;
        s.OnReadHoldingRegisters = nullptr;
        s.OnReadInputRegisters = nullptr;
        s.OnWriteCoils = nullptr;
        s.OnWriteRegisters = nullptr;
        s.OnError = nullptr;
        s.OnInvalidFunction = nullptr;
        return;
    }
    // Handlers that use every entry they are given and trust Count only as far
    // as the arrays reach.
    auto coilRead = [error](char kind) {
        return [error, kind](const NetContext&, int32_t reg, int32_t count, ModCoilData& d,
                             const ModBusRequestBuffer&, uint8_t& e) {
            seen.push_back({kind, reg, count, {}});
            for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
                d[i] = CoilByte(reg, i);
            e = error;
        };
    };
    auto regRead = [error](char kind) {
        return [error, kind](const NetContext&, int32_t reg, int32_t count, ModRegisterData& d,
                             const ModBusRequestBuffer&, uint8_t& e) {
            seen.push_back({kind, reg, count, {}});
            for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
                d[i] = RegisterValue(reg, i);
            e = error;
        };
    };
    s.OnReadCoils = coilRead('c');
    s.OnReadInputBits = coilRead('i');
    s.OnReadHoldingRegisters = regRead('h');
    s.OnReadInputRegisters = regRead('n');
    auto write = [error](char kind) {
        return [error, kind](const NetContext&, int32_t reg, int32_t count, const auto& d,
                             const ModBusRequestBuffer&, uint8_t& e) {
            Event ev {kind, reg, count, {}};
            for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
                ev.values.push_back(kind == 'w' ? uint16_t(d[i] != 0) : uint16_t(d[i]));
            seen.push_back(std::move(ev));
            e = error;
        };
    };
    s.OnWriteCoils = write('w');
    s.OnWriteRegisters = write('r');
    s.OnError = [](const NetContext&, uint8_t fc, uint8_t code, const ModBusRequestBuffer&) {
        seen.push_back({'e', fc, code, {}});
    };
    s.OnInvalidFunction = [](const NetContext&, uint8_t fc, const ModBusRequestBuffer&) {
        seen.push_back({'f', fc, 0, {}});
    };
}

// The server as its users know it, from the protocol and the component's
// contract, not from its code.
struct Settings {
    uint8_t unit;
    uint16_t minRegister, maxRegister, baseRegister;
    bool oneShot, handlers;
    uint8_t handlerError; // 0: handlers leave ErrorCode alone
};

struct Expected {
    std::vector<Bytes> answers;
    std::vector<Event> events;
};

Expected Model(const Settings& set, const uint8_t* in, std::size_t size)
{
    Expected x;
    std::size_t at = 0;
    // Frames one after another: a 6-byte prefix whose Length (2 to 254) counts
    // the bytes after it. A bad Length closes the connection; a frame still
    // incomplete when the client's side ends is never answered.
    while (size - at >= 6) {
        const uint8_t* f = in + at;
        const std::size_t length = std::size_t(f[4]) << 8 | f[5];
        if (length < 2 || length > 254 || size - at < 6 + length)
            break;
        at += 6 + length;
        const uint8_t unit = f[6];
        const uint8_t fc = f[7];
        const std::size_t dataLength = length - 2;
        auto d = [&](std::size_t i) -> uint8_t { return i < dataLength ? f[8 + i] : 0; };
        auto frame = [&](uint8_t code, const Bytes& data) {
            Bytes a = {f[0], f[1], f[2], f[3], uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2), unit, code};
            a.insert(a.end(), data.begin(), data.end());
            x.answers.push_back(std::move(a));
        };
        auto exception = [&](uint8_t code) { frame(uint8_t(fc | 0x80), {code}); };
        bool close = set.oneShot;

        const uint16_t address = uint16_t(d(0) << 8 | d(1));
        const uint16_t quantity = uint16_t(d(2) << 8 | d(3));
        const int32_t regNr = int32_t(address) + set.baseRegister;
        const int32_t count = (fc == 5 || fc == 6) ? 1 : quantity;
        std::size_t needed = 0;
        if (fc == 5 || fc == 6)
            needed = 4;
        else if (fc == 15)
            needed = 5 + (std::size_t(quantity) + 7) / 8;
        else if (fc == 16)
            needed = 5 + 2 * std::size_t(quantity);
        const bool known = (fc >= 1 && fc <= 6) || fc == 15 || fc == 16;

        if ((set.unit != 255 && set.unit != unit) || f[2] != 0 || f[3] != 0) {
            exception(4); // gateway target: not ours, or not Modbus
        } else if (fc & 0x80) {
            if (set.handlers)
                x.events.push_back({'e', fc & 0x7F, d(0), {}});
        } else if (fc == 0) {
            // no answer, no event
        } else if (!known) {
            exception(1); // illegal function, then the event
            if (set.handlers)
                x.events.push_back({'f', fc, 0, {}});
        } else if (regNr < set.minRegister || regNr + count - 1 > set.maxRegister) {
            exception(2); // illegal data address
        } else if (dataLength < needed) {
            exception(3); // a write without the data it announces
        } else if ((fc == 15 || fc == 16) && quantity == 0) {
            close = true; // nothing to write: the connection ends unanswered
        } else {
            if (set.handlers) {
                Event ev {"cihnwrwr"[fc <= 4 ? fc - 1 : fc == 5 ? 4 : fc == 6 ? 5 : fc == 15 ? 6 : 7], regNr, count, {}};
                if (fc == 5)
                    ev.values = {uint16_t(d(2) & 1)};
                if (fc == 6)
                    ev.values = {quantity};
                for (int32_t i = 0; fc == 15 && i < count && i < 2001; ++i)
                    ev.values.push_back(uint16_t(d(5 + i / 8) >> (i % 8) & 1));
                for (int32_t i = 0; fc == 16 && i < count && i < 126; ++i)
                    ev.values.push_back(uint16_t(d(5 + 2 * i) << 8 | d(6 + 2 * i)));
                x.events.push_back(std::move(ev));
            }
            const uint8_t error = set.handlers ? set.handlerError : 0;
            if (error != 0) {
                exception(error);
            } else if (fc == 1 || fc == 2) {
                if (quantity < 1 || quantity > 2000) {
                    exception(4);
                } else {
                    Bytes data((quantity + 7) / 8 + 1, 0);
                    data[0] = uint8_t(data.size() - 1);
                    for (int32_t i = 0; i < quantity; ++i)
                        if (set.handlers && CoilByte(regNr, i) != 0)
                            data[1 + i / 8] |= uint8_t(1 << (i % 8));
                    frame(fc, data);
                }
            } else if (fc == 3 || fc == 4) {
                if (quantity < 1 || quantity > 125) {
                    exception(4);
                } else {
                    Bytes data = {uint8_t(2 * quantity)};
                    for (int32_t i = 0; i < quantity; ++i) {
                        const uint16_t v = set.handlers ? RegisterValue(regNr, i) : 0;
                        data.push_back(uint8_t(v >> 8));
                        data.push_back(uint8_t(v));
                    }
                    frame(fc, data);
                }
            } else {
                frame(fc, {d(0), d(1), d(2), d(3)}); // the echo of address and quantity or value
            }
        }
        if (close)
            break;
    }
    return x;
}

std::string Hex(const uint8_t* p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
        s += ' ';
    }
    return s;
}

// Names the first field in which an answer differs from the model's.
void Mismatch(const char* field, std::size_t answer, const Bytes& want, const uint8_t* got, std::size_t gotSize)
{
    std::fprintf(stderr, "answer %zu: %s differs\n  want %s\n  got  %s\n", answer, field,
                 Hex(want.data(), want.size()).c_str(), Hex(got, std::min(gotSize, want.size() + 8)).c_str());
    FuzzFail(field);
}

void CheckAnswers(const Expected& want, const Bytes& out)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < want.answers.size(); ++i) {
        const Bytes& w = want.answers[i];
        const uint8_t* g = out.data() + at;
        const std::size_t left = out.size() - at;
        if (left < 8)
            Mismatch("one answer per whole request: an answer is missing", i, w, g, left);
        auto field = [&](const char* name, std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k)
                if (k >= left || g[k] != w[k])
                    Mismatch(name, i, w, g, left);
        };
        field("transaction identifier", 0, 2);
        field("protocol identifier", 2, 4);
        field("unit identifier", 6, 7);
        field("function code", 7, 8);
        field("Length", 4, 6);
        const uint8_t fc = w[7];
        if (fc & 0x80) {
            field("exception code", 8, 9);
        } else if (fc <= 4) {
            field("byte count", 8, 9);
            field(fc <= 2 ? "coil bits" : "register values", 9, w.size());
        } else {
            field("echoed address", 8, 10);
            field(fc == 5 || fc == 6 ? "echoed value" : "echoed quantity", 10, 12);
        }
        at += w.size();
    }
    if (at != out.size())
        Mismatch("one answer per whole request: bytes beyond the answers", want.answers.size(), {},
                 out.data() + at, out.size() - at);
    CHECK(seen.size() == want.events.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        CHECK(seen[i].kind == want.events[i].kind);
        CHECK(seen[i].regNr == want.events[i].regNr);
        CHECK(seen[i].count == want.events[i].count);
        CHECK(seen[i].values == want.events[i].values);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    FuzzServer& s = Server();
    const uint8_t flags = data[0];
    s.OneShotConnection = flags & 1;
    s.LogEnabled = flags & 2;
    static const uint8_t units[] = {255, 0, 1, 7};
    s.UnitID = units[(flags >> 2) & 3];
    const Settings set {units[(flags >> 2) & 3], uint16_t(data[1] << 8 | data[2]), uint16_t(data[3] << 8 | data[4]),
                        data[5], bool(flags & 1), bool(flags & 16), (flags & 32) ? uint8_t(data[5] | 1) : uint8_t(0)};
    SetHandlers(s, set.handlers, set.handlerError);
    seen.clear();
    s.MinRegister = uint16_t(data[1] << 8 | data[2]);
    s.MaxRegister = uint16_t(data[3] << 8 | data[4]);
    s.BaseRegister = data[5];
    data += 6;
    size -= 6;
    std::vector<uint8_t> framed;
    if (flags & 64) {
        uint16_t tid = 0;
        while (size > 0) {
            const std::size_t k = std::clamp<std::size_t>(data[0], 2, 254);
            const std::size_t take = std::min(k, size - 1);
            ++tid;
            const uint8_t header[6] = {uint8_t(tid >> 8), uint8_t(tid), 0, 0, uint8_t(k >> 8), uint8_t(k)};
            framed.insert(framed.end(), header, header + 6);
            framed.insert(framed.end(), data + 1, data + 1 + take);
            data += 1 + take;
            size -= 1 + take;
        }
        data = framed.data();
        size = framed.size();
    }
    const Expected expected = Model(set, data, size);
    framesFed += s.OneShotConnection ? std::min(1u, CountFrames(data, size)) : CountFrames(data, size);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The request bytes, then the end of the client's side.
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        sent += std::size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);

    std::vector<uint8_t> out;
    {
        NetContext context(fds[0], "127.0.0.1", 40000);
        // The server's loop for a connection: steps while they keep it;
        // an exception closes it.
        try {
            for (int guard = 0; guard < 100000; ++guard) {
                const bool keep = s.ServeConnectionStep(context);
                if (!keep || !context.Connected())
                    break;
                // Drain answers now and then so the server never waits on a full pipe.
                if (guard % 64 == 63) {
                    uint8_t buf[4096];
                    ssize_t n;
                    while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                        out.insert(out.end(), buf, buf + n);
                }
            }
        } catch (...) {
        }
    }
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        out.insert(out.end(), buf, buf + n);
    ::close(fds[1]);
    CheckAnswers(expected, out);
    return 0;
}
