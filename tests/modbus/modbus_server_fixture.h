// Helpers for tests that talk to a ModBusServer over loopback with raw sockets:
// a blocking client with generous time-outs, a frame builder, and a fixture
// whose server records every handler call.
#pragma once

#include "ModbusServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelux_test {

using Bytes = std::vector<uint8_t>;

// A request or response frame: header with the right Length, then the PDU.
inline Bytes MbFrame(uint16_t tid, uint8_t unit, uint8_t function, const Bytes& data, uint16_t protocol = 0)
{
    const std::size_t length = data.size() + 2;
    Bytes f = {uint8_t(tid >> 8), uint8_t(tid), uint8_t(protocol >> 8), uint8_t(protocol),
               uint8_t(length >> 8), uint8_t(length), unit, function};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

inline Bytes Be16(uint16_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Address and count (or value), as requests of codes 1 to 6 carry them.
inline Bytes AddrCount(uint16_t address, uint16_t count)
{
    return Cat({Be16(address), Be16(count)});
}

inline std::string Hex(const Bytes& b)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

class RawClient {
public:
    static constexpr int DefaultTimeoutMs = 10000;

    explicit RawClient(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    RawClient(const RawClient&) = delete;
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    void Send(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            done += std::size_t(n);
        }
    }

    // Reads exactly n bytes; fewer when the server closes or the time-out passes.
    Bytes Read(std::size_t n, int timeoutMs = DefaultTimeoutMs)
    {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            uint8_t buf[4096];
            ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // A request and its whole answer: the 6 header bytes tell the rest.
    Bytes Exchange(const Bytes& request)
    {
        Send(request);
        return ReadFrame();
    }

    Bytes ReadFrame()
    {
        Bytes head = Read(6);
        if (head.size() < 6)
            return head;
        Bytes rest = Read(std::size_t(head[4] << 8 | head[5]));
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

    // True when the server closes the connection (any bytes still arriving first
    // are returned in *pending).
    bool WaitClosed(Bytes* pending = nullptr, int timeoutMs = DefaultTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                return false;
            uint8_t buf[512];
            ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0)
                return true;
            if (pending)
                pending->insert(pending->end(), buf, buf + got);
        }
    }

    int Fd() const { return fd_; }

    // Ends the connection with a reset instead of an orderly close.
    void Reset()
    {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Open descriptors of a process (this one by default).
inline int OpenDescriptors(const std::string& pid = "self")
{
    int n = 0;
    if (DIR* d = ::opendir(("/proc/" + pid + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
        --n; // the directory being read
    }
    return n;
}

// A ModBusServer that shows what each connection's steps have done, for tests
// that must know the server has looked at what arrived before they go on: a
// step that ends by leaving its wait to the server has taken every byte there
// was and waits for more.
class WatchedModBusServer : public modbus::ModBusServer {
public:
    struct Steps {
        int ended = 0;            // steps that have returned
        bool waiting = false;     // the last one kept the connection, waiting for input
        std::size_t buffered = 0; // input it held then (a request still incomplete)
    };

    ~WatchedModBusServer() override { StopServing(); }

    // The steps of the connection from this local port of the peer.
    Steps StepsOf(uint16_t peerPort) const
    {
        std::lock_guard g(watch_);
        return watched_[peerPort].steps;
    }

    // Waits (generously) until the connection from peerPort has ended a step
    // waiting for input with `buffered` bytes of a request held.
    bool WaitUntilWaiting(uint16_t peerPort, std::size_t buffered, int timeoutMs = 10000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const Steps s = StepsOf(peerPort);
            if (s.waiting && s.buffered == buffered)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

protected:
    bool ServeConnectionStep(modbus::NetContext& context) override
    {
        note(context, [](Steps& s) { s.waiting = false; });
        const bool keep = ModBusServer::ServeConnectionStep(context);
        const bool waiting = keep && context.Connected() && context.Deferred(); // as the server decides
        const std::size_t buffered = context.InputSize();
        note(context, [&](Steps& s) {
            ++s.ended;
            s.waiting = waiting;
            s.buffered = buffered;
        });
        return keep;
    }

private:
    struct Watched {
        const modbus::NetContext* context = nullptr;
        Steps steps;
    };
    template <class F>
    void note(const modbus::NetContext& context, F change)
    {
        std::lock_guard g(watch_);
        Watched& w = watched_[context.PeerPort()];
        if (w.context != &context) // a connection from this port for the first time, or a later one
            w = {&context, {}};
        change(w.steps);
    }

    mutable std::mutex watch_;
    std::vector<Watched> watched_ = std::vector<Watched>(65536); // by the peer's port
};

// The local port of a client socket: the peer port its server sees.
inline uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// A ModBusServer on a free loopback port.
inline uint16_t StartOnLoopback(modbus::TcpServer& server)
{
    server.Bindings = {{"127.0.0.1", 0}};
    server.SetActive(true);
    return server.ListeningPorts().at(0);
}

// A server on loopback whose handlers record every call (see RecordEverything)
// and answer from a bank of register and coil values.
struct Call {
    std::string Event;
    int32_t RegNr = 0;
    int32_t Count = 0;
    std::vector<int> Data; // values written, or the first coils/registers seen
    int FunctionCode = -1;
    int ErrorCode = -1;
    std::string PeerIP;
};

class ModBusServerTest : public ::testing::Test {
private:
    std::mutex lock;
    std::vector<Call> calls;

protected:
    // Register and coil values the read handlers answer with (index = RegNr).
    std::vector<uint16_t> bank = std::vector<uint16_t>(70000, 0);
    uint8_t handlerError = 0;
    // Declared after everything its handlers use: it goes first, and with it
    // every worker.
    WatchedModBusServer server;
    uint16_t port = 0;

    void RecordEverything()
    {
        for (int i = 0; i < 70000; ++i)
            bank[i] = uint16_t(i * 3 + 1);
        auto regRead = [this](const char* name) {
            return [this, name](const modbus::NetContext& s, int32_t reg, int32_t count, modbus::ModRegisterData& data,
                                const modbus::ModBusRequestBuffer&, uint8_t& err) {
                for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
                    data[i] = bank[reg + i];
                add({name, reg, count, {}, -1, -1, s.PeerIP()});
                err = handlerError;
            };
        };
        auto coilRead = [this](const char* name) {
            return [this, name](const modbus::NetContext& s, int32_t reg, int32_t count, modbus::ModCoilData& data,
                                const modbus::ModBusRequestBuffer&, uint8_t& err) {
                for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
                    data[i] = (bank[reg + i] & 1) ? 0xFF : 0;
                add({name, reg, count, {}, -1, -1, s.PeerIP()});
                err = handlerError;
            };
        };
        server.OnReadHoldingRegisters = regRead("holding");
        server.OnReadInputRegisters = regRead("input");
        server.OnReadCoils = coilRead("coils");
        server.OnReadInputBits = coilRead("bits");
        server.OnWriteRegisters = [this](const modbus::NetContext&, int32_t reg, int32_t count, const modbus::ModRegisterData& data,
                                         const modbus::ModBusRequestBuffer&, uint8_t& err) {
            std::vector<int> v(data.begin(), data.begin() + std::min<int32_t>(count, 126));
            add({"writeRegs", reg, count, v, -1, -1, {}});
            err = handlerError;
        };
        server.OnWriteCoils = [this](const modbus::NetContext&, int32_t reg, int32_t count, const modbus::ModCoilData& data,
                                     const modbus::ModBusRequestBuffer&, uint8_t& err) {
            std::vector<int> v(data.begin(), data.begin() + std::min<int32_t>(count, 2001));
            add({"writeCoils", reg, count, v, -1, -1, {}});
            err = handlerError;
        };
        server.OnError = [this](const modbus::NetContext&, uint8_t fc, uint8_t code, const modbus::ModBusRequestBuffer&) {
            add({"error", 0, 0, {}, fc, code, {}});
        };
        server.OnInvalidFunction = [this](const modbus::NetContext&, uint8_t fc, const modbus::ModBusRequestBuffer&) {
            add({"invalid", 0, 0, {}, fc, -1, {}});
        };
    }

    void Start() { port = StartOnLoopback(server); }

    void add(Call c)
    {
        std::lock_guard g(lock);
        calls.push_back(std::move(c));
    }
    std::vector<Call> Calls()
    {
        std::lock_guard g(lock);
        return calls;
    }
    void ClearCalls()
    {
        std::lock_guard g(lock);
        calls.clear();
    }

    // A request that is always answered; sent after one that should get no
    // answer, its answer arriving first proves that nothing came for the other.
    static Bytes Probe(uint16_t tid = 0x7777) { return MbFrame(tid, 1, 3, AddrCount(0, 1)); }
};

} // namespace pelux_test
