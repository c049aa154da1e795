// Helpers for tests that talk to a ModBusServer over loopback with raw sockets:
// a blocking client with generous time-outs and a frame builder.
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

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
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

// A ModBusServer on a free loopback port.
inline uint16_t StartOnLoopback(modbus::TcpServer& server)
{
    server.Bindings = {{"127.0.0.1", 0}};
    server.SetActive(true);
    return server.ListeningPorts().at(0);
}

} // namespace pelux_test
