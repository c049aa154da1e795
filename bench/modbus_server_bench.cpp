// Server benchmark: our ModBusServer against a libmodbus select() server, both
// backed by a bank of 10000 holding registers, under the same load client
// (modbus_load_client, next to this program), on loopback.
//
//   modbus_server_bench [SECONDS]         runs everything and prints the table
//   modbus_server_bench serve ours|libmodbus
//                                         one server; prints its port, serves
//                                         until its standard input closes
//
// For each server: 1, 8 and 64 connections for SECONDS each (default 3),
// transactions per second and the server process's CPU time per transaction
// (user + system, from /proc), then 1000 connections held open at once.
#include "ModbusServer.h"

#include <modbus.h>

#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <array>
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

Result Load(const Child& server, int connections, double seconds)
{
    const std::string client = SelfDir() + "/modbus_load_client";
    const double before = CpuSeconds(server.pid);
    const std::string out = Capture(client + " run " + std::to_string(server.port) + " " +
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

int Drive(double seconds)
{
    const int counts[] = {1, 8, 64};
    const char* names[] = {"libmodbus", "ours"};
    Result results[2][3];
    std::string held[2];
    for (int s = 0; s < 2; ++s) {
        Child server = StartServer(names[s]);
        if (server.port == 0) {
            std::fprintf(stderr, "%s server did not start\n", names[s]);
            return 1;
        }
        Load(server, 8, 0.5); // warm-up
        for (int i = 0; i < 3; ++i)
            results[s][i] = Load(server, counts[i], seconds);
        held[s] = Capture(SelfDir() + "/modbus_load_client hold " + std::to_string(server.port) + " 1000");
        StopServer(server);
    }
    std::printf("Modbus TCP server, loopback, %u cores, %.1f s per run, read/write of 100 registers\n",
                std::thread::hardware_concurrency(), seconds);
    std::printf("%-12s | %14s | %14s | %7s | %16s | %16s | %10s\n", "connections", "libmodbus tps", "ours tps",
                "ratio", "libmodbus us/tx", "ours us/tx", "errors");
    for (int i = 0; i < 3; ++i) {
        const Result& l = results[0][i];
        const Result& o = results[1][i];
        std::printf("%-12d | %14.0f | %14.0f | %6.2fx | %16.2f | %16.2f | %4.0f/%-4.0f\n", counts[i], l.tps, o.tps,
                    l.tps > 0 ? o.tps / l.tps : 0, l.cpuMicros, o.cpuMicros, l.errors, o.errors);
    }
    for (int s = 0; s < 2; ++s)
        std::printf("1000 connections held, %-9s: %s", names[s], held[s].c_str());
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
