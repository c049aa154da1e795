// libFuzzer target for the server's request path: framing, checks, dispatch,
// coil and register packing, responses and the log. Each input is
//   [0]    settings: bit 0 one-shot, bit 1 log on, bits 2-3 unit id choice,
//          bit 4 handlers on, bit 5 handlers set an error code, bit 6 framed
//   [1..4] MinRegister and MaxRegister, [5] BaseRegister
//   [6..]  the bytes a client sends, then its side ends. Framed, they are
//          records [k][k bytes: unit, function code, data] that each get a
//          header with Length k, so that most inputs carry many whole frames.
// The bytes reach the server through a socket pair and are served the way a
// server's worker serves them; answers are read back and checked for shape.
#include "ModbusServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    auto coilRead = [error](const NetContext&, int32_t reg, int32_t count, ModCoilData& d,
                            const ModBusRequestBuffer&, uint8_t& e) {
        for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
            d[i] = uint8_t((reg + i) * 31);
        e = error;
    };
    auto regRead = [error](const NetContext&, int32_t reg, int32_t count, ModRegisterData& d,
                           const ModBusRequestBuffer&, uint8_t& e) {
        for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
            d[i] = uint16_t(reg * 7 + i);
        e = error;
    };
    s.OnReadCoils = coilRead;
    s.OnReadInputBits = coilRead;
    s.OnReadHoldingRegisters = regRead;
    s.OnReadInputRegisters = regRead;
    auto write = [error](const NetContext&, int32_t, int32_t count, const auto& d, const ModBusRequestBuffer& r,
                         uint8_t& e) {
        volatile unsigned sum = r.FunctionCode;
        for (int32_t i = 0; i < count && i < int32_t(d.size()); ++i)
            sum = sum + d[i];
        e = error;
    };
    s.OnWriteCoils = write;
    s.OnWriteRegisters = write;
    s.OnError = [](const NetContext&, uint8_t, uint8_t, const ModBusRequestBuffer&) {};
    s.OnInvalidFunction = [](const NetContext&, uint8_t, const ModBusRequestBuffer&) {};
}

// Every answer is a whole frame of 9 to 260 bytes with a sane Length.
void CheckAnswers(const std::vector<uint8_t>& out)
{
    std::size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 9)
            std::abort();
        const std::size_t length = std::size_t(out[at + 4]) << 8 | out[at + 5];
        if (length < 3 || length > 254 || at + 6 + length > out.size())
            std::abort();
        at += 6 + length;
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
    SetHandlers(s, flags & 16, (flags & 32) ? uint8_t(data[5] | 1) : 0);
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
    CheckAnswers(out);
    return 0;
}
