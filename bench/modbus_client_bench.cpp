// Transactions per second of ModBusClient (read 100 holding registers) on a
// kept connection and with AutoConnect (a connection per call), side by side
// with libmodbus against the same loopback server in the same run.
//
//   build/bench/modbus_client_bench
//
// Compare items_per_second of Ours_* with LibModbus_* of the same mode.
#include "ModbusClient.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A small single-threaded Modbus TCP server on a free loopback port that
// answers function 3 from 65536 registers; enough to keep both clients busy
// without being the bottleneck itself.
class LoopbackServer {
public:
    // Register i holds the value i, so a read of 100 registers can be checked by its last value
    // alone; the listening socket gets a port from the kernel, and the thread starts only once
    // every field it reads is set.
    LoopbackServer()
    {
        for (int i = 0; i < 65536; ++i)
            regs_[i] = static_cast<uint16_t>(i);
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 leaves the choice of a free port to the kernel; getsockname reads it back below.
        a.sin_port = 0;
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 128) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::pipe(wake_);
        thread_ = std::thread([this] { run(); });
    }
    // The thread is woken and joined before any descriptor is closed, so it never polls a closed
    // one and conns_ is no longer touched by it.
    ~LoopbackServer()
    {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
        for (auto& [fd, buf] : conns_)
            ::close(fd);
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    uint16_t port() const { return port_; }

private:
    // The poll set is rebuilt on every pass because accept adds connections and serve may erase
    // them; slot 0 is the wake pipe, slot 1 the listener, the rest the connections in map order.
    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listen_, POLLIN, 0});
            for (auto& [fd, buf] : conns_)
                fds.push_back({fd, POLLIN, 0});
            // A failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                int c = ::accept(listen_, nullptr, nullptr);
                if (c >= 0) {
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // operator[] creates an empty buffer for the new connection, which joins the
                    // poll set on the next pass.
                    conns_[c];
                }
            }
            // The loop walks the copied pollfd list, not the map, because serve may erase the
            // connection it handles.
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents)
                    serve(fds[i].fd);
        }
    }
    // Appends what arrives to the connection's buffer and answers every whole frame in it, as
    // function 3 whatever the request's code; a closed or failed connection is closed and
    // forgotten.
    void serve(int fd)
    {
        auto& buf = conns_[fd];
        uint8_t tmp[1024];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) {
            ::close(fd);
            conns_.erase(fd);
            return;
        }
        buf.insert(buf.end(), tmp, tmp + n);
        while (buf.size() >= 7) {
            // A frame is the 6 bytes up to and including Length plus Length more; a read request
            // with Length 6 is 12 bytes.
            const std::size_t frame = 6 + (buf[4] << 8 | buf[5]);
            if (buf.size() < frame)
                break;
            uint8_t out[8 + 1 + 250];
            std::memcpy(out, buf.data(), 7);
            const uint16_t addr = static_cast<uint16_t>(buf[8] << 8 | buf[9]);
            // At most 125 registers, the 250 data bytes the answer buffer holds.
            const uint16_t qty = std::min<uint16_t>(static_cast<uint16_t>(buf[10] << 8 | buf[11]), 125);
            out[7] = 3;
            out[8] = static_cast<uint8_t>(qty * 2);
            for (int i = 0; i < qty; ++i) {
                // The mask wraps a read past the last register around to the first.
                const uint16_t v = regs_[(addr + i) & 0xFFFF];
                out[9 + 2 * i] = static_cast<uint8_t>(v >> 8);
                out[10 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
            }
            // For 100 registers Length is 203 (unit, function, byte count, 200 data bytes), and
            // 209 bytes go out.
            const std::size_t len = 3 + 2 * qty;
            out[4] = static_cast<uint8_t>(len >> 8);
            out[5] = static_cast<uint8_t>(len & 0xFF);
            (void)!::send(fd, out, 6 + len, MSG_NOSIGNAL);
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(frame));
        }
    }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::map<int, std::vector<uint8_t>> conns_;
    uint16_t regs_[65536];
};

// One server for all benchmarks, started on first use and stopped at program exit.
LoopbackServer& server()
{
    static LoopbackServer s;
    return s;
}

// With autoConnect false the connection is made once before timing; with it true each call handles
// its own connection inside the timed loop.
void Ours(benchmark::State& state, bool autoConnect)
{
    modbus::ModBusClient c;
    c.Host = "127.0.0.1";
    c.Port = server().port();
    c.AutoConnect = autoConnect;
    if (!autoConnect)
        c.Connect();
    std::vector<uint16_t> v(100);
    for (auto _ : state) {
        if (!c.ReadHoldingRegisters(1, 100, v) || v[99] != 99) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // One item per iteration, so items_per_second is transactions per second.
    state.SetItemsProcessed(state.iterations());
}

void LibModbus(benchmark::State& state, bool connectEach)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server().port());
    modbus_set_response_timeout(ctx, 15, 0);
    if (!connectEach && modbus_connect(ctx) != 0) {
        state.SkipWithError("connect failed");
        modbus_free(ctx);
        return;
    }
    uint16_t v[125];
    for (auto _ : state) {
        // In this mode connect and close are inside the timed loop, matching AutoConnect.
        if (connectEach && modbus_connect(ctx) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        const int n = modbus_read_registers(ctx, 0, 100, v);
        if (connectEach)
            modbus_close(ctx);
        if (n != 100 || v[99] != 99) {
            state.SkipWithError("read failed");
            break;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Real time, since most of each transaction is spent in the server thread and the kernel, not in
// the benchmark thread's CPU time.
BENCHMARK_CAPTURE(Ours, KeptConnection, false)->UseRealTime();
BENCHMARK_CAPTURE(LibModbus, KeptConnection, false)->UseRealTime();
BENCHMARK_CAPTURE(Ours, AutoConnect, true)->UseRealTime();
BENCHMARK_CAPTURE(LibModbus, AutoConnect, true)->UseRealTime();

BENCHMARK_MAIN();
