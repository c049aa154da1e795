// Server benchmark: our ModBusServer beside a libmodbus select() server and the
// floor (modbus_floor_server: one blocking thread per connection that answers
// every frame with zeros, nothing but the kernel's cost), under the same load
// client (modbus_load_client, next to this program), on loopback. Our server
// and libmodbus serve a bank of 10000 holding registers.
//
//   modbus_server_bench [SECONDS [ROUNDS [SERVER_CPUS LOAD_CPUS]]]
//                                         runs everything and prints the tables
//   modbus_server_bench serve ours|libmodbus
//                                         one server; prints its port, serves
//                                         until its standard input closes
//   modbus_server_bench soak SECONDS [SERVER_CPUS LOAD_CPUS]
//                                         our server under a mixed load; prints
//                                         its memory and threads as it goes
//
// Throughput: 1, 8 and 64 kept connections, then 1 and 8 clients that connect
// for each request (closed loop, and 8 paced at 10000 connections a second in
// all, a load short of every server's limit, to compare their CPU at one
// rate), every request a read of 100 registers, for SECONDS each
// (default 3), ROUNDS times (default 3) with the three servers taking turns:
// transactions per second and the server process's CPU time per transaction
// (user + system, from /proc), as the median of the rounds with the lowest and
// highest beside it, and the ratios of ours to the others, taken round by round.
// SERVER_CPUS and LOAD_CPUS (taskset lists such as 0-3 and 4-7) keep servers
// and load apart. Then, each on a fresh server (ours and libmodbus): 20000
// connections reset abruptly (open descriptors, resident memory and threads
// before, at their peak, and after), and 10000 connections held open at once
// (memory and threads, CPU while idle, threads 5 s after they closed).
#include "ModbusServer.h"

#include <modbus.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int BankSize = 10000;

// --- the servers --------------------------------------------------------------

int ServeOurs()
{
    static std::array<uint16_t, BankSize> bank{};
    static std::mutex lock;
    modbus::ModBusServer server;
    server.MinRegister = 1;
    server.MaxRegister = BankSize;
    server.OnReadHoldingRegisters = [](const modbus::NetContext&, int32_t reg, int32_t count,
                                       modbus::ModRegisterData& data, const modbus::ModBusRequestBuffer&, uint8_t&) {
        const int32_t n = std::min<int32_t>(count, int32_t(data.size()));
        std::lock_guard g(lock);
        std::copy_n(bank.begin() + (reg - 1), n, data.begin());
    };
    server.OnWriteRegisters = [](const modbus::NetContext&, int32_t reg, int32_t count,
                                 const modbus::ModRegisterData& data, const modbus::ModBusRequestBuffer&, uint8_t&) {
        const int32_t n = std::min<int32_t>(count, int32_t(data.size()));
        std::lock_guard g(lock);
        std::copy_n(data.begin(), n, bank.begin() + (reg - 1));
    };
    server.Bindings = {{"127.0.0.1", 0}};
    server.SetActive(true);
    std::printf("%u\n", server.ListeningPorts().at(0));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// The classic single-threaded libmodbus server: select() over the listening
// socket and every client, modbus_receive and modbus_reply on the ready ones.
int ServeLibmodbus()
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, BankSize, 0);
    if (!ctx || !mapping)
        return 1;
    const int listener = modbus_tcp_listen(ctx, 1024);
    if (listener < 0)
        return 1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%u\n", ntohs(a.sin_port));
    std::fflush(stdout);

    fd_set refset;
    FD_ZERO(&refset);
    FD_SET(listener, &refset);
    FD_SET(0, &refset); // standard input closing ends the server
    int fdmax = listener;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rdset = refset;
        if (::select(fdmax + 1, &rdset, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (FD_ISSET(0, &rdset)) {
            char c;
            if (::read(0, &c, 1) <= 0)
                break;
        }
        for (int fd = 1; fd <= fdmax; ++fd) {
            if (!FD_ISSET(fd, &rdset))
                continue;
            if (fd == listener) {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client < 0)
                    continue;
                if (client >= FD_SETSIZE) {
                    ::close(client);
                    continue;
                }
                FD_SET(client, &refset);
                fdmax = std::max(fdmax, client);
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int rc = modbus_receive(ctx, query);
            if (rc > 0) {
                modbus_reply(ctx, query, rc, mapping);
            } else if (rc == -1) {
                ::close(fd);
                FD_CLR(fd, &refset);
                while (fdmax > listener && !FD_ISSET(fdmax, &refset))
                    --fdmax;
            }
        }
    }
    modbus_mapping_free(mapping);
    modbus_free(ctx);
    return 0;
}

// --- the driver ---------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int stdinFd = -1;
    uint16_t port = 0;
};

std::string SelfDir()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? std::size_t(n) : 0);
    return path.substr(0, path.rfind('/'));
}

// Where servers and load run (taskset lists; empty: anywhere).
std::string serverCpus, loadCpus;

Child StartServer(const char* which)
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        std::exit(1);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        const bool floor = std::strcmp(which, "floor") == 0;
        const std::string program = SelfDir() + (floor ? "/modbus_floor_server" : "/modbus_server_bench");
        std::vector<const char*> args;
        if (!serverCpus.empty())
            args = {"taskset", "-c", serverCpus.c_str()};
        args.push_back(program.c_str());
        if (!floor)
            args.insert(args.end(), {"serve", which});
        args.push_back(nullptr);
        ::execvp(args[0], const_cast<char* const*>(args.data()));
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    child.stdinFd = in[1];
    char line[32] = {};
    std::size_t got = 0;
    while (got + 1 < sizeof line && ::read(out[0], line + got, 1) == 1 && line[got] != '\n')
        ++got;
    ::close(out[0]);
    child.port = uint16_t(std::atoi(line));
    return child;
}

void StopServer(Child& child)
{
    ::close(child.stdinFd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
}

// User + system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string Capture(const std::string& cmd)
{
    const std::string pinned = loadCpus.empty() ? cmd : "taskset -c " + loadCpus + " " + cmd;
    std::FILE* p = ::popen(pinned.c_str(), "r");
    std::string out;
    char buf[512];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        ::pclose(p);
    return out;
}

double Field(const std::string& text, const std::string& key)
{
    const auto at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

struct Result {
    double tps = 0, cpuMicros = 0, errors = 0;
};

// The paced connect-per-request load: one that each server carries with room
// to spare, so that their CPU per transaction is compared at one rate.
constexpr int PacedRate = 10000;

Result Load(const Child& server, const char* mode, int connections, double seconds, int rate = 0)
{
    const std::string client = SelfDir() + "/modbus_load_client";
    const double before = CpuSeconds(server.pid);
    const std::string out = Capture(client + " " + mode + " " + std::to_string(server.port) + " " +
                                    std::to_string(connections) + " " + std::to_string(seconds) +
                                    (rate > 0 ? " " + std::to_string(rate) : ""));
    const double cpu = CpuSeconds(server.pid) - before;
    Result r;
    r.tps = Field(out, "tps");
    r.errors = Field(out, "errors");
    const double transactions = Field(out, "transactions");
    r.cpuMicros = transactions > 0 ? cpu * 1e6 / transactions : 0;
    if (r.tps < 0)
        std::fprintf(stderr, "load client said: %s\n", out.c_str());
    return r;
}

// What a server process holds: open descriptors, resident memory, threads.
struct Footprint {
    int fds = 0;
    double rssMB = 0;
    int threads = 0;
};

Footprint Measure(pid_t pid)
{
    Footprint f;
    const std::string dir = "/proc/" + std::to_string(pid);
    if (DIR* d = ::opendir((dir + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            f.fds += e->d_name[0] != '.';
        ::closedir(d);
    }
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            f.rssMB = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("Threads:", 0) == 0)
            f.threads = std::atoi(line.c_str() + 8);
    }
    return f;
}

struct Churn {
    Footprint before, peak, after;
    std::string client;
};

// 20k abrupt resets, the server's footprint sampled all along.
Churn RunChurn(const Child& server, int cycles)
{
    Churn c;
    c.before = Measure(server.pid);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            const Footprint f = Measure(server.pid);
            c.peak.fds = std::max(c.peak.fds, f.fds);
            c.peak.rssMB = std::max(c.peak.rssMB, f.rssMB);
            c.peak.threads = std::max(c.peak.threads, f.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    c.client = Capture(SelfDir() + "/modbus_load_client churn " + std::to_string(server.port) + " " +
                       std::to_string(cycles));
    done = true;
    sampler.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    c.after = Measure(server.pid);
    return c;
}

struct Held {
    std::string client;
    Footprint footprint;
    double idleCpuPercent = 0;
    int threadsAfter = 0; // 5 s after the connections closed
};

// CONNECTIONS held open and answered, then left idle while the server's CPU is
// measured; then closed.
Held RunHold(const Child& server, int connections, double idleSeconds)
{
    Held h;
    const std::string cmd = SelfDir() + "/modbus_load_client hold " + std::to_string(server.port) + " " +
                            std::to_string(connections) + " " + std::to_string(idleSeconds + 1);
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!p || !std::fgets(line, sizeof line, p)) {
        if (p)
            ::pclose(p);
        return h;
    }
    h.client = line;
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the last answers settle
    h.footprint = Measure(server.pid);
    const double before = CpuSeconds(server.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    h.idleCpuPercent = (CpuSeconds(server.pid) - before) * 100.0 / idleSeconds;
    ::pclose(p);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    h.threadsAfter = Measure(server.pid).threads;
    return h;
}

// The middle of the rounds' values, and the lowest and highest.
struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

std::string Cell(const Spread& s, const char* format)
{
    char text[96];
    std::string f = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.low, s.high);
    return text;
}

int Drive(double seconds, int rounds)
{
    struct Point {
        const char* mode;
        int clients;
        std::string name;
        int rate = 0; // paced: connections a second (0: closed loop)
    };
    const std::vector<Point> points = {{"read", 1, "1 kept"},
                                       {"read", 8, "8 kept"},
                                       {"read", 64, "64 kept"},
                                       {"cpr-read", 1, "1 connect/request"},
                                       {"cpr-read", 8, "8 connect/request"},
                                       {"cpr-read", 8, "8 c/r at 10000/s", PacedRate}};
    constexpr int ChurnCycles = 20000, HeldConnections = 10000;
    constexpr double IdleSeconds = 5;
    enum { Floor, Libmodbus, Ours, Servers };
    const char* names[Servers] = {"floor", "libmodbus", "ours"};
    // results[server][point][round]
    std::vector<std::vector<std::vector<Result>>> results(
        Servers, std::vector<std::vector<Result>>(points.size()));
    for (int round = 0; round < rounds; ++round) {
        for (int s = 0; s < Servers; ++s) {
            Child server = StartServer(names[s]);
            if (server.port == 0) {
                std::fprintf(stderr, "%s server did not start\n", names[s]);
                return 1;
            }
            Load(server, "read", 8, 0.5); // warm-up
            for (std::size_t i = 0; i < points.size(); ++i)
                results[s][i].push_back(Load(server, points[i].mode, points[i].clients, seconds, points[i].rate));
            StopServer(server);
        }
    }
    Churn churn[2];
    Held held[2];
    for (int s = 0; s < 2; ++s) {
        // Churn and holding each start from a fresh server.
        Child server = StartServer(names[Libmodbus + s]);
        churn[s] = RunChurn(server, ChurnCycles);
        StopServer(server);
        server = StartServer(names[Libmodbus + s]);
        held[s] = RunHold(server, HeldConnections, IdleSeconds);
        StopServer(server);
    }

    std::printf("Modbus TCP server, loopback, %u cores (servers on %s, load on %s), %.1f s per run, %d rounds,\n"
                "reads of 100 registers; median [lowest-highest] of the rounds\n",
                std::thread::hardware_concurrency(), serverCpus.empty() ? "any" : serverCpus.c_str(),
                loadCpus.empty() ? "any" : loadCpus.c_str(), seconds, rounds);
    auto across = [&](int s, std::size_t i, auto value) {
        std::vector<double> v;
        for (const Result& r : results[s][i])
            v.push_back(value(r));
        return SpreadOf(v);
    };
    auto ratio = [&](int s, int other, std::size_t i, auto value) {
        std::vector<double> v;
        for (std::size_t k = 0; k < results[s][i].size(); ++k) {
            const double b = value(results[other][i][k]);
            v.push_back(b > 0 ? value(results[s][i][k]) / b : 0);
        }
        return SpreadOf(v);
    };
    const auto tps = [](const Result& r) { return r.tps; };
    const auto cpu = [](const Result& r) { return r.cpuMicros; };
    const auto errors = [](const Result& r) { return r.errors; };
    std::printf("\ntransactions per second\n%-18s | %-26s | %-26s | %-26s | %-20s | %-20s\n", "clients", "floor",
                "libmodbus", "ours", "ours/floor", "ours/libmodbus");
    for (std::size_t i = 0; i < points.size(); ++i)
        std::printf("%-18s | %-26s | %-26s | %-26s | %-20s | %-20s\n", points[i].name.c_str(),
                    Cell(across(Floor, i, tps), "%.0f").c_str(), Cell(across(Libmodbus, i, tps), "%.0f").c_str(),
                    Cell(across(Ours, i, tps), "%.0f").c_str(), Cell(ratio(Ours, Floor, i, tps), "%.2f").c_str(),
                    Cell(ratio(Ours, Libmodbus, i, tps), "%.2f").c_str());
    std::printf("\nserver CPU per transaction, us\n%-18s | %-20s | %-20s | %-20s | %-20s | %-20s | %s\n",
                "clients", "floor", "libmodbus", "ours", "ours/floor", "ours/libmodbus", "errors f/l/o");
    for (std::size_t i = 0; i < points.size(); ++i)
        std::printf("%-18s | %-20s | %-20s | %-20s | %-20s | %-20s | %.0f/%.0f/%.0f\n", points[i].name.c_str(),
                    Cell(across(Floor, i, cpu), "%.2f").c_str(), Cell(across(Libmodbus, i, cpu), "%.2f").c_str(),
                    Cell(across(Ours, i, cpu), "%.2f").c_str(), Cell(ratio(Ours, Floor, i, cpu), "%.2f").c_str(),
                    Cell(ratio(Ours, Libmodbus, i, cpu), "%.2f").c_str(), across(Floor, i, errors).high,
                    across(Libmodbus, i, errors).high, across(Ours, i, errors).high);

    std::printf("\n%d abrupt resets (SO_LINGER 0, half mid-frame), 8 clients:\n", ChurnCycles);
    std::printf("%-10s | %21s | %21s | %21s | %s\n", "server", "before fds/RSS MB/thr", "peak fds/RSS MB/thr",
                "after fds/RSS MB/thr", "client");
    for (int s = 0; s < 2; ++s) {
        const Churn& c = churn[s];
        std::printf("%-10s | %6d %7.1f %6d | %6d %7.1f %6d | %6d %7.1f %6d | %s", names[Libmodbus + s],
                    c.before.fds, c.before.rssMB, c.before.threads, c.peak.fds, c.peak.rssMB, c.peak.threads,
                    c.after.fds, c.after.rssMB, c.after.threads, c.client.c_str());
    }
    std::printf("\n%d connections held, then idle for %.0f s, then closed:\n", HeldConnections, IdleSeconds);
    for (int s = 0; s < 2; ++s) {
        const Held& h = held[s];
        std::printf("%-10s | fds %6d | RSS %7.1f MB | threads %4d, 5 s after closing %4d | idle CPU %5.2f %% of a "
                    "core | %s",
                    names[Libmodbus + s], h.footprint.fds, h.footprint.rssMB, h.footprint.threads, h.threadsAfter,
                    h.idleCpuPercent, h.client.empty() ? "no answer\n" : h.client.c_str());
    }
    return 0;
}

// Our server under a mixed load for SECONDS: kept connections, connect per
// request, garbage, slow-loris, and every 20 s a burst of 2000 connections
// (reset at once, or held for a second, in turn). Prints the server's
// resident memory, threads and descriptors every 10 s.
int Soak(double seconds)
{
    Child server = StartServer("ours");
    if (server.port == 0)
        return 1;
    const std::string client = SelfDir() + "/modbus_load_client ";
    const std::string port = std::to_string(server.port);
    const std::string span = std::to_string(seconds);
    std::vector<std::thread> loads;
    std::vector<std::string> said(4);
    const std::string steady[] = {client + "run " + port + " 8 " + span, client + "cpr " + port + " 2 " + span,
                                  client + "garbage " + port + " " + span,
                                  client + "slowloris " + port + " 200 " + span};
    for (int i = 0; i < 4; ++i)
        loads.emplace_back([&, i] { said[std::size_t(i)] = Capture(steady[i]); });
    std::atomic<bool> done{false};
    std::thread bursts([&] {
        for (int n = 0; !done.load(); ++n) {
            for (int k = 0; k < 200 && !done.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load())
                Capture(client + (n % 2 ? "hold " + port + " 2000 1" : "churn " + port + " 2000"));
        }
    });
    std::printf("soak of our server: kept (8), connect per request (2), garbage (2), slow-loris (200),\n"
                "a burst of 2000 connections every 20 s; %.0f s\n%8s | %8s | %7s | %6s\n",
                seconds, "time s", "RSS MB", "threads", "fds");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Footprint f = Measure(server.pid);
        std::printf("%8.0f | %8.1f | %7d | %6d\n", t, f.rssMB, f.threads, f.fds);
        std::fflush(stdout);
        if (t >= seconds)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    done = true;
    for (auto& l : loads)
        l.join();
    bursts.join();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Footprint f = Measure(server.pid);
    std::printf("5 s after the load: RSS %.1f MB, threads %d, fds %d\n", f.rssMB, f.threads, f.fds);
    for (const std::string& s : said)
        std::printf("  %s", s.c_str());
    StopServer(server);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
            r.rlim_cur = r.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        return std::strcmp(argv[2], "ours") == 0 ? ServeOurs() : ServeLibmodbus();
    }
    if (argc >= 3 && std::strcmp(argv[1], "soak") == 0) {
        if (argc >= 5) {
            serverCpus = argv[3];
            loadCpus = argv[4];
        }
        return Soak(std::atof(argv[2]));
    }
    if (argc >= 5) {
        serverCpus = argv[3];
        loadCpus = argv[4];
    }
    return Drive(argc > 1 ? std::atof(argv[1]) : 3.0, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
}
