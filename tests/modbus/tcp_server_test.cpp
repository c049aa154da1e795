// The platform TCP server under ModBusServer: listening, connections served by
// a few workers with idle ones holding none, failures confined to their
// connection, and a destructor that leaves no thread behind.
#include "modbus/modbus_server_fixture.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace modbus;
using namespace pelux_test;

namespace {

// Echoes what arrives; "X" makes the step throw, "W" makes it write without end.
class EchoServer : public TcpServer {
public:
    ~EchoServer() override { StopServing(); }
    std::atomic<int> steps{0};

protected:
    bool ServeConnectionStep(NetContext& context) override
    {
        ++steps;
        context.WaitForInput(250);
        std::vector<uint8_t> in = context.TakeInput();
        for (uint8_t b : in) {
            if (b == 'X')
                throw std::runtime_error("step failed");
            if (b == 'W') {
                std::vector<uint8_t> chunk(1 << 20, 'w');
                for (;;)
                    context.Write(chunk);
            }
        }
        if (!in.empty())
            context.Write(in);
        return TcpServer::ServeConnectionStep(context);
    }
};

TEST(TcpServer, ListensOnItsBindingsAndReportsThePeer)
{
    std::mutex lock;
    std::vector<std::string> seen;
    EchoServer server; // after what its handlers use
    server.OnConnect = [&](NetContext& c) {
        std::lock_guard g(lock);
        seen.push_back("connect " + c.PeerIP());
    };
    server.OnDisconnect = [&](NetContext& c) {
        std::lock_guard g(lock);
        seen.push_back("disconnect " + c.PeerIP());
    };
    server.Bindings = {{"127.0.0.1", 0}, {"127.0.0.1", 0}};
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    auto ports = server.ListeningPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], 0);
    EXPECT_NE(ports[0], ports[1]);
    for (uint16_t port : ports) {
        RawClient client(port);
        client.Send({'a', 'b', 'c'});
        EXPECT_EQ(client.Read(3), (Bytes{'a', 'b', 'c'}));
    }
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(server.ListeningPorts().empty());
    EXPECT_EQ(server.ConnectionCount(), 0u);
    std::lock_guard g(lock);
    EXPECT_EQ(seen.size(), 4u);
    for (const auto& s : seen)
        EXPECT_TRUE(s == "connect 127.0.0.1" || s == "disconnect 127.0.0.1") << s;
}

TEST(TcpServer, BindFailureLeavesItInactive)
{
    EchoServer first;
    uint16_t port = StartOnLoopback(first);
    EchoServer second;
    second.Bindings = {{"127.0.0.1", port}};
    // reuse_address must not let two servers listen on one port.
    EXPECT_THROW(second.SetActive(true), NetError);
    EXPECT_FALSE(second.Active());
    second.Bindings = {{"not an address", 0}};
    EXPECT_THROW(second.SetActive(true), NetError);
    EXPECT_FALSE(second.Active());
}

TEST(TcpServer, ExceptionInAStepClosesOnlyThatConnection)
{
    std::atomic<int> reported{0};
    std::string message;
    EchoServer server; // after what its handlers use
    server.OnException = [&](NetContext&, const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = ex.what();
        }
        ++reported;
    };
    uint16_t port = StartOnLoopback(server);
    RawClient survivor(port);
    RawClient victim(port);
    victim.Send({'X'});
    EXPECT_TRUE(victim.WaitClosed());
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(message, "step failed");
    survivor.Send({'o', 'k'});
    EXPECT_EQ(survivor.Read(2), (Bytes{'o', 'k'}));
    RawClient newcomer(port);
    newcomer.Send({'!'});
    EXPECT_EQ(newcomer.Read(1), Bytes{'!'});
}

TEST(TcpServer, MaxConnectionsRefusesTheSurplus)
{
    EchoServer server;
    server.MaxConnections = 2;
    uint16_t port = StartOnLoopback(server);
    RawClient a(port), b(port);
    // Make sure both are being served before the third arrives.
    a.Send({'a'});
    b.Send({'b'});
    ASSERT_EQ(a.Read(1), Bytes{'a'});
    ASSERT_EQ(b.Read(1), Bytes{'b'});
    RawClient c(port);
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(server.ConnectionCount(), 2u);
    a.Send({'a'});
    EXPECT_EQ(a.Read(1), Bytes{'a'});
}

TEST(TcpServer, DestructorEndsEveryConnectionAndWorker)
{
    auto server = std::make_unique<EchoServer>();
    uint16_t port = StartOnLoopback(*server);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        idle.back()->Send({'.'});
        ASSERT_EQ(idle.back()->Read(1), Bytes{'.'});
    }
    // One connection is stuck writing to a peer that never reads.
    RawClient stuck(port);
    stuck.Send({'W'});
    ASSERT_EQ(stuck.Read(1).size(), 1u);
    EXPECT_EQ(server->ConnectionCount(), 21u);

    server.reset(); // must return, with every thread joined
    for (auto& c : idle)
        EXPECT_TRUE(c->WaitClosed());
    // After the stop nothing listens on the port any more.
    EXPECT_THROW(RawClient{port}, std::runtime_error);
}

// Threads of this process, as the kernel counts them.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST(TcpServer, IdleConnectionsHoldNoThread)
{
    EchoServer server;
    uint16_t port = StartOnLoopback(server);
    std::vector<std::unique_ptr<RawClient>> idle;
    auto open = [&] {
        idle.push_back(std::make_unique<RawClient>(port));
        idle.back()->Send({'.'});
        ASSERT_EQ(idle.back()->Read(1), Bytes{'.'});
    };
    open();
    const int before = ThreadCount();
    for (int i = 0; i < 200; ++i)
        open();
    EXPECT_EQ(server.ConnectionCount(), 201u);
    EXPECT_LT(ThreadCount() - before, 20);
    // Every one of them is still served.
    for (auto& c : idle) {
        c->Send({'!'});
        EXPECT_EQ(c->Read(1), Bytes{'!'});
    }
}

TEST(TcpServer, PeerThatReadsNothingIsClosedInTime)
{
    std::string reported;
    EchoServer server; // after what its handlers use
    server.OnException = [&](NetContext&, const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const NetError& ex) {
            reported = ex.what();
        }
    };
    server.SendTimeout = std::chrono::milliseconds(300);
    uint16_t port = StartOnLoopback(server);
    RawClient other(port);
    other.Send({'o'});
    ASSERT_EQ(other.Read(1), Bytes{'o'});
    RawClient stuck(port);
    stuck.Send({'W'}); // answers without end, never read after the first byte
    ASSERT_EQ(stuck.Read(1).size(), 1u);
    // The other connection is served all along; the stuck one ends.
    for (int i = 0; i < 1000 && server.ConnectionCount() > 1; ++i) {
        other.Send({'o'});
        EXPECT_EQ(other.Read(1), Bytes{'o'});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_NE(reported.find("takes no data"), std::string::npos) << reported;
}

TEST(TcpServer, PeerClosingEndsItsConnection)
{
    EchoServer server;
    uint16_t port = StartOnLoopback(server);
    {
        RawClient client(port);
        client.Send({'1'});
        ASSERT_EQ(client.Read(1), Bytes{'1'});
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
    // Ended connections are counted out as soon as their worker is done.
    for (int i = 0; i < 200 && server.ConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(TcpServer, FinishedConnectionsGiveBackTheirDescriptorsAtOnce)
{
    EchoServer server;
    uint16_t port = StartOnLoopback(server);
    {
        RawClient warm(port); // the server's own threads and descriptors exist from here on
        warm.Send({'.'});
        ASSERT_EQ(warm.Read(1), Bytes{'.'});
    }
    for (int i = 0; i < 200 && server.ConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int baseline = OpenDescriptors();

    // Connections keep arriving while earlier ones end in every way there is.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        RawClient& c = *clients.back();
        switch (i % 3) {
        case 0: // served, then closed by the peer
            c.Send({'a'});
            ASSERT_EQ(c.Read(1), Bytes{'a'});
            clients.pop_back();
            break;
        case 1: // reset with unread input on the server's side
            c.Send({'b', 'c'});
            c.Reset();
            clients.pop_back();
            break;
        case 2: // the step throws
            c.Send({'X'});
            EXPECT_TRUE(c.WaitClosed());
            break;
        }
    }
    clients.clear();
    for (int i = 0; i < 500 && server.ConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.ConnectionCount(), 0u);
    // Counted out means closed: no descriptor is left behind.
    EXPECT_EQ(OpenDescriptors(), baseline);
}

// Connections that are all waiting before a poller looks are each taken, though
// a lone poller takes one per look and the listener reports nothing new.
TEST(TcpServer, ConnectionsThatArriveTogetherAreAllTaken)
{
    EchoServer server;
    const uint16_t port = StartOnLoopback(server);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 300; ++i)
            clients.push_back(std::make_unique<RawClient>(port));
        for (auto& c : clients)
            c->Send({uint8_t('a' + round)});
        for (auto& c : clients)
            ASSERT_EQ(c->Read(1), Bytes{uint8_t('a' + round)});
    }
}

// The cores this process may run on (the server sizes its workers by them).
int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST(TcpServer, WorkersLeaveOnceAFloodIsOver)
{
    // Both ends of every connection live in this process.
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    const int held = int(std::min<rlim_t>(2000, (r.rlim_cur - 100) / 2));
    ASSERT_GE(held, 400) << "too few descriptors for a flood";
    const int cores = UsableCores();
    const int before = ThreadCount();

    EchoServer server;
    const uint16_t port = StartOnLoopback(server);
    // A flood: connections from eight threads at once, each answered once and
    // then held idle.
    constexpr int Flooders = 8;
    std::vector<std::vector<std::unique_ptr<RawClient>>> conns(Flooders);
    std::atomic<int> answered{0};
    std::vector<std::thread> flooders;
    for (int t = 0; t < Flooders; ++t)
        flooders.emplace_back([&, t] {
            for (int i = t; i < held; i += Flooders) {
                conns[t].push_back(std::make_unique<RawClient>(port));
                conns[t].back()->Send({'f'});
                answered += conns[t].back()->Read(1) == Bytes{'f'};
            }
        });
    for (auto& f : flooders)
        f.join();
    EXPECT_EQ(answered.load(), held);
    EXPECT_EQ(server.ConnectionCount(), std::size_t(held));
    // Held idle: a few workers, however many connections.
    EXPECT_LE(ThreadCount() - before, 2 * cores + 4) << "while " << held << " connections are held";

    conns.clear();
    for (int i = 0; i < 1000 && server.ConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.ConnectionCount(), 0u);
    // The workers the flood brought in leave by themselves (within seconds;
    // the bound here is generous for a slow machine).
    int after = ThreadCount() - before;
    for (int i = 0; i < 150 && after > cores + 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = ThreadCount() - before;
    }
    EXPECT_LE(after, cores + 4);
    // And come back when needed.
    RawClient again(port);
    again.Send({'a'});
    EXPECT_EQ(again.Read(1), Bytes{'a'});
}

} // namespace
