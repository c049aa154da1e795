// A Modbus TCP peer of our own for the client's tests and benchmark: listens
// on a free loopback port, reads whole request frames and lets a handler
// script each answer (split, delayed, wrong, missing, oversized ...).
#pragma once

#include "support/LoopbackAcceptor.h"

#include <asio.hpp>

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

// One accepted connection as the handler sees it.
class Connection {
public:
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s))
    {
        socket.set_option(asio::ip::tcp::no_delay(true));
    }
    void send(const Bytes& b)
    {
        asio::error_code ec;
        asio::write(socket, asio::buffer(b), ec);
    }
    // Waits (generously) until the client's end has received everything sent
    // so far: the bytes are then in its socket, whenever it reads them.
    bool waitTaken(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int unacknowledged = 0;
            if (::ioctl(socket.native_handle(), SIOCOUTQ, &unacknowledged) != 0)
                return false;
            if (unacknowledged == 0)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void close()
    {
        asio::error_code ec;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        closedByPeer = true;
    }
    asio::ip::tcp::socket socket;
    bool closedByPeer = false;
};

// The answer frame for a request: its transaction and unit identifiers, then
// the given function code and data, Length covering them.
inline Bytes answer(const Bytes& request, uint8_t functionCode, const Bytes& data)
{
    const std::size_t len = data.size() + 2;
    Bytes out(8 + data.size());
    const uint8_t head[8] = {request[0], request[1], 0, 0, uint8_t(len >> 8), uint8_t(len & 0xFF), request[6],
                             functionCode};
    std::copy(head, head + 8, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return out;
}

inline uint16_t be16(const Bytes& b, std::size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

class ScriptedPeer {
public:
    using Handler = std::function<void(const Bytes& request, Connection& conn)>;

    explicit ScriptedPeer(Handler h) : handler_(std::move(h))
    {
        listener_.start([this](asio::ip::tcp::socket s) {
            auto conn = std::make_shared<Connection>(std::move(s));
            std::lock_guard lock(mutex_);
            ++accepted_;
            live_.push_back(conn);
            connThreads_.emplace_back([this, conn] { serve(*conn); });
        });
    }

    ~ScriptedPeer()
    {
        listener_.stop();
        {
            std::lock_guard lock(mutex_);
            for (auto& c : live_) {
                asio::error_code ec;
                c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            }
        }
        for (auto& t : connThreads_)
            t.join();
    }

    uint16_t port() const { return listener_.port(); }

    std::vector<Bytes> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections()
    {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // Waits (generously) until the client has closed n connections.
    bool waitClientClosed(int n, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return clientClosed_ >= n; });
    }

private:
    void serve(Connection& conn)
    {
        for (;;) {
            Bytes req(7);
            asio::error_code ec;
            asio::read(conn.socket, asio::buffer(req), ec);
            if (!ec) {
                const std::size_t len = be16(req, 4);
                if (len > 1) {
                    req.resize(6 + len);
                    asio::read(conn.socket, asio::buffer(req.data() + 7, len - 1), ec);
                }
            }
            if (ec) {
                std::lock_guard lock(mutex_);
                if (!conn.closedByPeer && !listener_.stopping())
                    ++clientClosed_;
                cv_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
                cv_.notify_all();
            }
            handler_(req, conn);
        }
    }

    Handler handler_;
    // Before the connections: it holds the context their sockets use.
    LoopbackAcceptor listener_ {/*reuseAddress=*/true};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Connection>> live_;
    std::vector<std::thread> connThreads_;
    std::vector<Bytes> requests_;
    int accepted_ = 0;
    int clientClosed_ = 0;
};

// A well-behaved device: 65536 holding registers (register i starts as i),
// functions 3, 6 and 16; anything else gets exception 1, an address range past
// the end exception 2.
class RegisterBank {
public:
    RegisterBank()
    {
        for (std::size_t i = 0; i < regs.size(); ++i)
            regs[i] = uint16_t(i);
    }
    void operator()(const Bytes& req, Connection& conn)
    {
        const uint8_t fc = req.size() > 7 ? req[7] : 0;
        const uint16_t addr = req.size() >= 12 ? be16(req, 8) : 0;
        const uint16_t qty = req.size() >= 12 ? be16(req, 10) : 0;
        std::lock_guard lock(mutex);
        if (fc == 3) {
            if (addr + qty > 65536)
                return conn.send(answer(req, 0x83, {2}));
            Bytes data = {uint8_t(qty * 2)};
            for (int i = 0; i < qty; ++i) {
                data.push_back(uint8_t(regs[addr + i] >> 8));
                data.push_back(uint8_t(regs[addr + i] & 0xFF));
            }
            return conn.send(answer(req, 3, data));
        }
        if (fc == 6) {
            regs[addr] = qty;
            return conn.send(answer(req, 6, {req[8], req[9], req[10], req[11]}));
        }
        if (fc == 16) {
            for (int i = 0; i < qty && 13 + 2 * i + 1 < int(req.size()); ++i)
                regs[(addr + i) & 0xFFFF] = be16(req, 13 + 2 * i);
            return conn.send(answer(req, 16, {req[8], req[9], req[10], req[11]}));
        }
        conn.send(answer(req, uint8_t(fc | 0x80), {1}));
    }
    std::mutex mutex;
    std::vector<uint16_t> regs = std::vector<uint16_t>(65536);
};

// A hostile device: each answer is drawn (seeded, so a run repeats) from
// well-framed kinds (right, fewer registers, another unit or protocol
// identifier, an exception, another function code, split with pauses) and
// malformed ones (Length past the data, short of it, beyond any answer with
// the rest of the claimed frame following late, 0 or 1; an odd register byte
// count). It notes what it sent for the request, so that the caller can judge
// the client's verdict by it.
class HostileAnswers {
public:
    struct Sent {
        bool malformed = false;
        bool wellFormedRead = false;      // registers as below, the rest read 0
        std::vector<uint16_t> registers;
        const char* kind = "";
    };

    explicit HostileAnswers(unsigned seed) : rng_(seed) { }

    void operator()(const Bytes& req, Connection& conn)
    {
        const uint8_t fc = req[7];
        const bool read = fc == 3;
        const uint16_t asked = read ? be16(req, 10) : 0;
        std::vector<uint16_t> regs(asked);
        Bytes frame;
        Sent sent;
        std::vector<std::size_t> cuts;
        std::size_t lateRest = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto& r : regs)
                r = uint16_t(rng_());
            const auto good = [&](std::size_t n) {
                if (!read)
                    return answer(req, fc, {req[8], req[9], req[10], req[11]});
                Bytes data = {uint8_t(2 * n)};
                for (std::size_t i = 0; i < n; ++i) {
                    data.push_back(uint8_t(regs[i] >> 8));
                    data.push_back(uint8_t(regs[i] & 0xFF));
                }
                sent.wellFormedRead = true;
                sent.registers.assign(regs.begin(), regs.begin() + long(n));
                return answer(req, fc, data);
            };
            const auto setLength = [&](std::size_t length) {
                frame[4] = uint8_t(length >> 8);
                frame[5] = uint8_t(length & 0xFF);
            };
            const unsigned pick = rng_() % 12;
            frame = good(pick == 2 && asked > 1 ? asked - 1 : asked);
            switch (pick) {
            case 0:
            case 1:
                sent.kind = "right";
                break;
            case 2:
                sent.kind = "fewer registers";
                break;
            case 3:
                sent.kind = "another unit, protocol 1";
                frame[6] ^= 0x5A;
                frame[3] = 1;
                break;
            case 4:
                sent.kind = "exception";
                frame = answer(req, uint8_t(fc | 0x80), {uint8_t(1 + rng_() % 11)});
                break;
            case 5:
                sent.kind = "another function code";
                frame = answer(req, uint8_t(fc == 3 ? 4 : 3), {2, 0, 1});
                break;
            case 6:
                sent.kind = "split";
                for (std::size_t at = 1 + rng_() % 8; at < frame.size(); at += 1 + rng_() % 8)
                    cuts.push_back(at);
                break;
            case 7:
                sent.kind = "Length past the data";
                frame.insert(frame.end(), 1 + rng_() % 20, uint8_t(rng_()));
                setLength(frame.size() - 6);
                break;
            case 8: {
                sent.kind = "Length short of the data";
                const std::size_t length = 2 + rng_() % (frame.size() - 8);
                setLength(length);
                frame.resize(length + 6);
                break;
            }
            case 9: {
                sent.kind = "Length beyond any answer, the rest late";
                const std::size_t length = 255 + rng_() % 400;
                lateRest = length + 6 - frame.size();
                setLength(length);
                break;
            }
            case 10:
                sent.kind = "Length 0 or 1";
                setLength(rng_() % 2);
                frame.resize(7);
                break;
            default:
                if (read) {
                    sent.kind = "odd byte count";
                    frame[8] = uint8_t(frame[8] - 1);
                    frame.pop_back();
                } else {
                    sent.kind = "echo with a byte more";
                    frame.push_back(0);
                }
                setLength(frame.size() - 6);
            }
            sent.malformed = pick >= 7;
            if (pick == 4 || pick == 5 || sent.malformed) {
                sent.wellFormedRead = false;
                sent.registers.clear();
            }
            last_ = sent;
        }
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            conn.send(Bytes(frame.begin() + long(from), frame.begin() + long(cut)));
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        conn.send(Bytes(frame.begin() + long(from), frame.end()));
        if (lateRest > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            conn.send(Bytes(lateRest, 0x00));
        }
    }

    // What was sent for the last request.
    Sent last()
    {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    std::mt19937 rng_;
    Sent last_;
};

// A loopback port that never answers a connect, as a host that drops
// packets: its listener never accepts and its accept queue is full, so the
// kernel drops every further SYN and the connect waits for the system's
// connect time-out (minutes).
class UnansweredPort {
public:
    UnansweredPort()
    {
        listener_.open(asio::ip::tcp::v4());
        listener_.bind({asio::ip::make_address("127.0.0.1"), 0});
        listener_.listen(0); // room for one connection
        const asio::ip::tcp::endpoint at = listener_.local_endpoint();
        port_ = at.port();
        // One connection takes the room; the listener itself says when it is
        // in the queue (a listening socket's TCP_INFO holds the queue's
        // length and its limit), and from then on every SYN is dropped.
        filler_.open(asio::ip::tcp::v4());
        filler_.non_blocking(true);
        // Asio's own connect waits whatever the mode: the system's does not.
        (void)!::connect(filler_.native_handle(), at.data(), at.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(full_ = queueFull()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint16_t port() const { return port_; }
    // False if the queue never filled (the system does not say, or the one
    // connect never completed).
    bool full() const { return full_; }

private:
    bool queueFull()
    {
        tcp_info info {};
        socklen_t size = sizeof info;
        if (::getsockopt(listener_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || info.tcpi_state != TCP_LISTEN)
            return false;
        // Waiting connections, and the most there may be: the system drops a
        // SYN once more than that many wait.
        return info.tcpi_unacked > info.tcpi_sacked;
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor listener_ {io_};
    asio::ip::tcp::socket filler_ {io_};
    uint16_t port_ = 0;
    bool full_ = false;
};

} // namespace peer
