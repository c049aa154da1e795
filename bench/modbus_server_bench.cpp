// Server benchmark: our ModBusServer against a libmodbus select() server, both
// backed by a bank of 10000 holding registers, under the same load client
// (modbus_load_client, next to this program), on loopback.
//
//   modbus_server_bench [SECONDS]         runs everything and prints the table
//   modbus_server_bench serve ours|libmodbus
//                                         one server; prints its port, serves
//                                         until its standard input closes
//
// For each server: 1, 8 and 64 kept connections, then 1 and 8 clients that
// connect for each request, for SECONDS each (default 3): transactions per
// second and the server process's CPU time per transaction (user + system,
// from /proc). Then, each on a fresh server: 20000 connections reset abruptly
// (open descriptors, resident memory and threads before, at their peak, and
// after), and 10000 connections held open at once (memory, and CPU while idle).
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
        const std::string self = SelfDir() + "/modbus_server_bench";
        ::execl(self.c_str(), self.c_str(), "serve", which, nullptr);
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
    std::FILE* p = ::popen(cmd.c_str(), "r");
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

Result Load(const Child& server, const char* mode, int connections, double seconds)
{
    const std::string client = SelfDir() + "/modbus_load_client";
    const double before = CpuSeconds(server.pid);
    const std::string out = Capture(client + " " + mode + " " + std::to_string(server.port) + " " +
                                    std::to_string(connections) + " " + std::to_string(seconds));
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
};

// CONNECTIONS held open and answered, then left idle while the server's CPU is measured.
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
    return h;
}

int Drive(double seconds)
{
    const int counts[] = {1, 8, 64};
    const int cprCounts[] = {1, 8};
    constexpr int ChurnCycles = 20000, HeldConnections = 10000;
    constexpr double IdleSeconds = 5;
    const char* names[] = {"libmodbus", "ours"};
    Result results[2][3], cpr[2][2];
    Churn churn[2];
    Held held[2];
    for (int s = 0; s < 2; ++s) {
        Child server = StartServer(names[s]);
        if (server.port == 0) {
            std::fprintf(stderr, "%s server did not start\n", names[s]);
            return 1;
        }
        Load(server, "run", 8, 0.5); // warm-up
        for (int i = 0; i < 3; ++i)
            results[s][i] = Load(server, "run", counts[i], seconds);
        for (int i = 0; i < 2; ++i)
            cpr[s][i] = Load(server, "cpr", cprCounts[i], seconds);
        StopServer(server);
        // Churn and holding each start from a fresh server.
        server = StartServer(names[s]);
        churn[s] = RunChurn(server, ChurnCycles);
        StopServer(server);
        server = StartServer(names[s]);
        held[s] = RunHold(server, HeldConnections, IdleSeconds);
        StopServer(server);
    }
    std::printf("Modbus TCP server, loopback, %u cores, %.1f s per run, read/write of 100 registers\n",
                std::thread::hardware_concurrency(), seconds);
    std::printf("%-22s | %14s | %14s | %7s | %16s | %16s | %10s\n", "clients", "libmodbus tps", "ours tps",
                "ratio", "libmodbus us/tx", "ours us/tx", "errors");
    auto row = [](const std::string& what, const Result& l, const Result& o) {
        std::printf("%-22s | %14.0f | %14.0f | %6.2fx | %16.2f | %16.2f | %4.0f/%-4.0f\n", what.c_str(), l.tps, o.tps,
                    l.tps > 0 ? o.tps / l.tps : 0, l.cpuMicros, o.cpuMicros, l.errors, o.errors);
    };
    for (int i = 0; i < 3; ++i)
        row(std::to_string(counts[i]) + " kept", results[0][i], results[1][i]);
    for (int i = 0; i < 2; ++i)
        row(std::to_string(cprCounts[i]) + " connect/request", cpr[0][i], cpr[1][i]);
    std::printf("\n%d abrupt resets (SO_LINGER 0, half mid-frame), 8 clients:\n", ChurnCycles);
    std::printf("%-10s | %21s | %21s | %21s | %s\n", "server", "before fds/RSS MB/thr", "peak fds/RSS MB/thr",
                "after fds/RSS MB/thr", "client");
    for (int s = 0; s < 2; ++s) {
        const Churn& c = churn[s];
        std::printf("%-10s | %6d %7.1f %6d | %6d %7.1f %6d | %6d %7.1f %6d | %s", names[s], c.before.fds,
                    c.before.rssMB, c.before.threads, c.peak.fds, c.peak.rssMB, c.peak.threads, c.after.fds,
                    c.after.rssMB, c.after.threads, c.client.c_str());
    }
    std::printf("\n%d connections held, then idle for %.0f s:\n", HeldConnections, IdleSeconds);
    for (int s = 0; s < 2; ++s) {
        const Held& h = held[s];
        std::printf("%-10s | fds %6d | RSS %7.1f MB | threads %6d | idle CPU %5.2f %% of a core | %s", names[s],
                    h.footprint.fds, h.footprint.rssMB, h.footprint.threads, h.idleCpuPercent,
                    h.client.empty() ? "no answer\n" : h.client.c_str());
    }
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
    return Drive(argc > 1 ? std::atof(argv[1]) : 3.0);
}
