// Load client for Modbus TCP servers on loopback. Closed loop: every
// connection has one request in flight, alternately a read of holding registers
// (3) and a write of multiple registers (16), 100 registers each.
//
//   modbus_load_client run  PORT CONNECTIONS SECONDS
//       prints: transactions=<n> errors=<n> seconds=<s> tps=<x>
//   modbus_load_client cpr  PORT CLIENTS SECONDS [RATE]
//       connect per request: each client connects, runs one transaction and
//       closes, again and again; prints as run does. Each client connects
//       from 64 loopback addresses in turn (127.C.0.1-64), so the closed
//       connections' TIME_WAIT does not use up the client's ports: from one
//       address, some 28,000 ports held for a minute cap every server alike.
//       (Few addresses, not one per connection: the kernel keeps TCP metrics
//       per peer address, and looking them up in a big table costs the
//       server.)
//   modbus_load_client read PORT CONNECTIONS SECONDS
//   modbus_load_client cpr-read PORT CLIENTS SECONDS [RATE]
//       as run and cpr, every request a read of 100 holding registers
//   RATE (cpr modes): the clients together start at most RATE connections a
//       second, each its share at even intervals (a paced, not a closed loop),
//       so that servers can be compared at one load short of their limits
//   modbus_load_client churn PORT CYCLES
//       connects and resets (SO_LINGER 0) again and again from 8 threads, half
//       of the cycles mid-frame, the other half after an answered read; prints:
//       cycles=<n> answered=<n> errors=<n>
//   modbus_load_client hold PORT CONNECTIONS [SECONDS]
//       opens all connections, keeps them open, runs one read on every one of
//       them twice over; prints: held=<open at the end> answered=<n> errors=<n>,
//       then keeps them open (idle) for SECONDS more before closing
//   modbus_load_client garbage PORT SECONDS
//       from 2 threads: connect, send 1 to 300 random bytes, read what comes
//       until the server closes or 100 ms pass, close; prints cycles=<n>
//   modbus_load_client slowloris PORT CONNECTIONS SECONDS
//       keeps CONNECTIONS open that each send one byte of a frame every
//       second, opening a new one whenever the server closes one; prints
//       opened=<n>
//
// A few epoll worker threads drive all connections, so the client itself stays
// light next to the server under test. Bounded: stops by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Registers = 100;
// Every request a read (the read and cpr-read modes).
bool readsOnly = false;

// source: the local address to connect from (0: any; the port is left to the
// connect, which can then share it with other destinations).
int ConnectLoopback(uint16_t port, uint32_t source = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (source != 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Connection {
    int fd = -1;
    uint16_t tid = 0;
    uint16_t address = 0;
    bool write = false;
    uint8_t request[7 + 6 + 1 + 2 * Registers];
    std::size_t requestSize = 0;
    uint8_t answer[300];
    std::size_t got = 0;
};

void BuildRequest(Connection& c)
{
    uint8_t* r = c.request;
    ++c.tid;
    r[0] = uint8_t(c.tid >> 8);
    r[1] = uint8_t(c.tid);
    r[2] = r[3] = 0;
    r[6] = 1;
    r[8] = uint8_t(c.address >> 8);
    r[9] = uint8_t(c.address);
    r[10] = 0;
    r[11] = Registers;
    if (c.write) {
        r[7] = 16;
        r[12] = 2 * Registers;
        for (int i = 0; i < Registers; ++i) {
            r[13 + 2 * i] = uint8_t(c.tid);
            r[14 + 2 * i] = uint8_t(i);
        }
        c.requestSize = 13 + 2 * Registers;
    } else {
        r[7] = 3;
        c.requestSize = 12;
    }
    r[4] = uint8_t((c.requestSize - 6) >> 8);
    r[5] = uint8_t(c.requestSize - 6);
    c.got = 0;
}

bool SendRequest(Connection& c)
{
    BuildRequest(c);
    return ::send(c.fd, c.request, c.requestSize, MSG_NOSIGNAL) == ssize_t(c.requestSize);
}

// Reads what is there; returns 1 when a whole answer is in, 0 when more is to
// come, -1 on a broken connection.
int ReadAnswer(Connection& c)
{
    ssize_t n = ::recv(c.fd, c.answer + c.got, sizeof c.answer - c.got, MSG_DONTWAIT);
    if (n == 0)
        return -1;
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    c.got += std::size_t(n);
    if (c.got < 6)
        return 0;
    const std::size_t size = 6 + (std::size_t(c.answer[4]) << 8 | c.answer[5]);
    if (size > sizeof c.answer)
        return -1;
    return c.got >= size ? 1 : 0;
}

bool AnswerFits(const Connection& c)
{
    const uint8_t expected = c.write ? 16 : 3;
    return c.answer[0] == c.request[0] && c.answer[1] == c.request[1] && c.answer[7] == expected
           && (c.write || c.answer[8] == 2 * Registers);
}

void RaiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Lets the load threads run for SECONDS, stops and joins them, and prints
// the line the bench reads.
void RunFor(double seconds, std::atomic<bool>& stop, std::vector<std::thread>& threads,
            const std::atomic<long long>& transactions, const std::atomic<long long>& errors)
{
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("transactions=%lld errors=%lld seconds=%.3f tps=%.0f\n", transactions.load(), errors.load(),
                elapsed, double(transactions.load()) / elapsed);
}

int Run(uint16_t port, int connections, double seconds)
{
    const int workers = std::min(connections, 4);
    std::vector<Connection> conns(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        conns[i].fd = ConnectLoopback(port);
        if (conns[i].fd < 0) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
        conns[i].address = uint16_t((i * Registers) % (10000 - Registers));
    }
    std::atomic<bool> stop{false};
    std::atomic<long long> transactions{0}, errors{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            int ep = ::epoll_create1(EPOLL_CLOEXEC);
            int mine = 0;
            for (int i = w; i < connections; i += workers) {
                epoll_event ev{EPOLLIN, {}};
                ev.data.ptr = &conns[std::size_t(i)];
                ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[std::size_t(i)].fd, &ev);
                if (SendRequest(conns[std::size_t(i)]))
                    ++mine;
            }
            long long done = 0, bad = 0;
            epoll_event events[64];
            while (!stop.load(std::memory_order_relaxed) && mine > 0) {
                int n = ::epoll_wait(ep, events, 64, 100);
                for (int e = 0; e < n; ++e) {
                    auto& c = *static_cast<Connection*>(events[e].data.ptr);
                    int r = ReadAnswer(c);
                    if (r == 0)
                        continue;
                    if (r < 0) {
                        ++bad;
                        --mine;
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                        continue;
                    }
                    if (AnswerFits(c))
                        ++done;
                    else
                        ++bad;
                    c.write = !c.write && !readsOnly;
                    if (!SendRequest(c)) {
                        ++bad;
                        --mine;
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                    }
                }
            }
            ::close(ep);
            transactions += done;
            errors += bad;
        });
    }
    RunFor(seconds, stop, threads, transactions, errors);
    for (auto& c : conns)
        ::close(c.fd);
    return 0;
}

// One blocking transaction (c's read or write) on a connection.
bool Transact(Connection& c)
{
    if (!SendRequest(c))
        return false;
    for (;;) {
        int r = ReadAnswer(c);
        if (r > 0)
            return AnswerFits(c);
        if (r < 0)
            return false;
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
    }
}

// One blocking read of 100 registers on a connection.
bool ReadOnce(Connection& c)
{
    c.write = false;
    return Transact(c);
}

// Connect, one transaction, close; from CLIENTS threads for SECONDS.
int ConnectPerRequest(uint16_t port, int clients, double seconds, double rate)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> transactions{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            Connection c;
            c.address = uint16_t((t * Registers) % (10000 - Registers));
            long long done = 0, bad = 0;
            uint32_t next = 0;
            const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(rate > 0 ? clients / rate : 0));
            // Clients start spread over one interval, not all at once.
            auto due = std::chrono::steady_clock::now() + interval * t / clients;
            while (!stop.load(std::memory_order_relaxed)) {
                if (rate > 0) {
                    std::this_thread::sleep_until(due);
                    due += interval;
                }
                const uint32_t source = 127u << 24 | uint32_t(16 + t % 200) << 16 | (1 + next++ % 64);
                c.fd = ConnectLoopback(port, source);
                if (c.fd < 0) {
                    // A server that refuses (or is gone) gets a pause, not a
                    // spinning client competing with it for the cores.
                    ++bad;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                c.write = !c.write && !readsOnly;
                const bool ok = Transact(c);
                ::close(c.fd);
                ++(ok ? done : bad);
            }
            transactions += done;
            errors += bad;
        });
    }
    RunFor(seconds, stop, threads, transactions, errors);
    return 0;
}

// Abrupt ends: every connection is reset, odd cycles in the middle of a frame.
int Churn(uint16_t port, int cycles)
{
    constexpr int Threads = 8;
    std::atomic<int> next{0};
    std::atomic<long long> answered{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            Connection c;
            for (int i = next++; i < cycles; i = next++) {
                c.fd = ConnectLoopback(port);
                if (c.fd < 0) {
                    ++errors;
                    continue;
                }
                c.write = false;
                if (i % 2) {
                    BuildRequest(c);
                    ::send(c.fd, c.request, 9, MSG_NOSIGNAL); // header and part of the rest
                } else if (ReadOnce(c)) {
                    ++answered;
                } else {
                    ++errors;
                }
                linger l{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(c.fd);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::printf("cycles=%d answered=%lld errors=%lld\n", cycles, answered.load(), errors.load());
    return 0;
}

int Hold(uint16_t port, int connections, double idleSeconds)
{
    std::vector<Connection> conns(static_cast<std::size_t>(connections));
    long long answered = 0, errors = 0;
    for (int i = 0; i < connections; ++i) {
        conns[i].fd = ConnectLoopback(port);
        if (conns[i].fd < 0) {
            ++errors;
            continue;
        }
        // Each connection is served while all the earlier ones stay open.
        if (ReadOnce(conns[i]))
            ++answered;
        else
            ++errors;
    }
    int held = 0;
    for (auto& c : conns) {
        if (c.fd < 0)
            continue;
        if (ReadOnce(c)) {
            ++answered;
            ++held;
        } else {
            ++errors;
        }
    }
    std::printf("held=%d answered=%lld errors=%lld\n", held, answered, errors);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    for (auto& c : conns)
        if (c.fd >= 0)
            ::close(c.fd);
    return 0;
}

// Random bytes, or a frame's head that claims more than follows.
int Garbage(uint16_t port, double seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> cycles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            uint32_t seed = 0x9E3779B9u * uint32_t(t + 1);
            auto next = [&seed] {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                return seed;
            };
            uint8_t bytes[300];
            while (!stop.load()) {
                const int fd = ConnectLoopback(port);
                if (fd < 0)
                    continue;
                const std::size_t n = 1 + next() % sizeof bytes;
                for (std::size_t i = 0; i < n; ++i)
                    bytes[i] = uint8_t(next());
                if (next() % 2)
                    bytes[2] = bytes[3] = 0; // protocol 0: judged by its length
                ::send(fd, bytes, n, MSG_NOSIGNAL);
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0 || ::recv(fd, bytes, sizeof bytes, 0) <= 0)
                        break;
                }
                ::close(fd);
                ++cycles;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    std::printf("cycles=%lld\n", cycles.load());
    return 0;
}

// Connections that dribble a frame, one byte a second.
int SlowLoris(uint16_t port, int connections, double seconds)
{
    Connection proto;
    BuildRequest(proto);
    std::vector<int> fds(std::size_t(connections), -1);
    std::vector<std::size_t> sent(fds.size(), 0);
    long long opened = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0 && sent[i] < proto.requestSize - 1
                && ::send(fds[i], proto.request + sent[i], 1, MSG_NOSIGNAL) == 1) {
                ++sent[i];
                continue;
            }
            if (fds[i] >= 0)
                ::close(fds[i]); // closed by the server, or about to finish the frame
            fds[i] = ConnectLoopback(port);
            sent[i] = 0;
            opened += fds[i] >= 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    std::printf("opened=%lld\n", opened);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RaiseFileLimit();
    const std::string mode = argc > 1 ? argv[1] : "";
    readsOnly = mode == "read" || mode == "cpr-read";
    if (argc == 5 && (mode == "run" || mode == "read"))
        return Run(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atof(argv[4]));
    if ((argc == 5 || argc == 6) && (mode == "cpr" || mode == "cpr-read"))
        return ConnectPerRequest(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atof(argv[4]),
                                 argc == 6 ? std::atof(argv[5]) : 0);
    if (argc == 4 && std::strcmp(argv[1], "churn") == 0)
        return Churn(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]));
    if (argc == 4 && mode == "garbage")
        return Garbage(uint16_t(std::atoi(argv[2])), std::atof(argv[3]));
    if (argc == 5 && mode == "slowloris")
        return SlowLoris(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atof(argv[4]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "hold") == 0)
        return Hold(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), argc == 5 ? std::atof(argv[4]) : 0);
    std::fprintf(stderr,
                 "usage: %s run|read PORT CONNECTIONS SECONDS | cpr|cpr-read PORT CLIENTS SECONDS [RATE] | churn PORT CYCLES"
                 " | hold PORT CONNECTIONS [SECONDS] | garbage PORT SECONDS | slowloris PORT CONNECTIONS SECONDS\n",
                 argv[0]);
    return 2;
}
