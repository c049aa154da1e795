// ModBusServer under concurrency and faults: slow handlers side by side,
// handlers that stop the server, throwing handlers, peers that never read, the
// server destroyed while it serves, and the end of descriptors.
#include "modbus/modbus_server_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace modbus;
using namespace pelux_test;

namespace {

TEST_F(ModBusServerTest, ConnectionsAreServedInParallel)
{
    // A handler that blocks one connection must not hold up another.
    std::mutex gate;
    std::unique_lock hold(gate);
    server.OnReadHoldingRegisters = [&](const NetContext&, int32_t reg, int32_t, ModRegisterData& data,
                                        const ModBusRequestBuffer&, uint8_t&) {
        if (reg == 100) {
            std::lock_guard wait(gate);
        }
        data[0] = uint16_t(reg);
    };
    Start();
    RawClient blocked(port);
    blocked.Send(MbFrame(1, 1, 3, AddrCount(99, 1)));
    RawClient other(port);
    EXPECT_EQ(Hex(other.Exchange(MbFrame(2, 1, 3, AddrCount(4, 1)))), Hex({0, 2, 0, 0, 0, 5, 1, 3, 2, 0, 5}));
    hold.unlock();
    EXPECT_EQ(Hex(blocked.ReadFrame()), Hex({0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 100}));
}

TEST_F(ModBusServerTest, ManySlowHandlersRunAtOnce)
{
    // Handlers that each wait for the others: they only finish if all of them
    // run at the same time.
    constexpr int Clients = 64;
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    server.OnReadHoldingRegisters = [&](const NetContext&, int32_t reg, int32_t, ModRegisterData& data,
                                        const ModBusRequestBuffer&, uint8_t&) {
        std::unique_lock guard(lock);
        ++entered;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return entered == Clients; });
        data[0] = uint16_t(entered == Clients ? reg : 0);
    };
    Start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->Send(MbFrame(uint16_t(i), 1, 3, AddrCount(uint16_t(i), 1)));
    }
    for (int i = 0; i < Clients; ++i) {
        const Bytes answer = clients[i]->ReadFrame();
        ASSERT_EQ(answer.size(), 11u);
        EXPECT_EQ(answer[9] << 8 | answer[10], i + 1) << "client " << i;
    }
}

TEST_F(ModBusServerTest, PeersThatEndRightAfterSendingAreDoneWith)
{
    // A peer's end that arrives together with its last bytes must not be
    // missed: requests followed at once by the end of the peer's side are
    // answered and their connections closed, and half frames followed at once
    // by a reset are dropped, both long before any time-out would.
    server.IncompleteRequestTimeout = std::chrono::seconds(120);
    Start();
    constexpr int Peers = 150;
    std::vector<std::unique_ptr<RawClient>> ended, reset;
    for (int i = 0; i < Peers; ++i) {
        ended.push_back(std::make_unique<RawClient>(port));
        ended.back()->Send(MbFrame(uint16_t(i), 1, 3, AddrCount(uint16_t(i), 1)));
        ::shutdown(ended.back()->Fd(), SHUT_WR);
        const Bytes frame = MbFrame(uint16_t(i), 1, 3, AddrCount(0, 1));
        reset.push_back(std::make_unique<RawClient>(port));
        reset.back()->Send(Bytes(frame.begin(), frame.begin() + 9));
        reset.back()->Reset();
    }
    for (int i = 0; i < Peers; ++i) {
        const Bytes answer = ended[i]->ReadFrame();
        ASSERT_EQ(answer.size(), 11u) << "peer " << i;
        EXPECT_EQ(answer[0] << 8 | answer[1], i);
    }
    for (int i = 0; i < 1000 && server.ConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.ConnectionCount(), 0u);
    for (int i = 0; i < Peers; ++i)
        EXPECT_TRUE(ended[i]->WaitClosed()) << "peer " << i;
}

// --- Handlers that turn the server off and on ---------------------------------

TEST_F(ModBusServerTest, HandlerStopIsNeverDropped)
{
    // One handler turns the server on again and again (a no-op while it runs)
    // while a handler on another connection turns it off: the stop must happen.
    std::atomic<bool> hammering{false}, stopped{false};
    std::atomic<int> hammered{0};
    server.OnReadHoldingRegisters = [&](const NetContext&, int32_t reg, int32_t, ModRegisterData&,
                                        const ModBusRequestBuffer&, uint8_t&) {
        if (reg == 1) {
            hammering = true;
            for (int extra = 0; extra < 2000; extra += stopped ? 1 : 0)
                server.SetActive(true);
            ++hammered;
        } else {
            while (!hammering)
                std::this_thread::yield();
            server.SetActive(false);
            stopped = true;
        }
    };
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        hammering = stopped = false;
        server.SetActive(false);
        port = StartOnLoopback(server);
        RawClient a(port), b(port);
        a.Send(MbFrame(1, 1, 3, AddrCount(0, 1)));
        b.Send(MbFrame(2, 1, 3, AddrCount(1, 1)));
        Bytes pending;
        EXPECT_TRUE(b.WaitClosed(&pending));
        EXPECT_TRUE(pending.empty()) << "answered: the stop was dropped";
        a.WaitClosed();
        while (hammered == trial)
            std::this_thread::yield();
    }
}

TEST_F(ModBusServerTest, HandlerRestartWhileTheServerStops)
{
    std::atomic<bool> inHandler{false};
    server.OnReadHoldingRegisters = [&](const NetContext&, int32_t, int32_t, ModRegisterData&,
                                        const ModBusRequestBuffer&, uint8_t&) {
        if (inHandler.exchange(true))
            return;
        while (server.Active()) // until another thread has begun to stop the server
            std::this_thread::yield();
        server.SetActive(true);
    };
    Start();
    RawClient client(port);
    client.Send(Probe());
    while (!inHandler)
        std::this_thread::yield();
    auto done = std::make_shared<std::promise<void>>();
    auto stopped = done->get_future();
    std::thread([this, done] {
        server.SetActive(false);
        done->set_value();
    }).detach();
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "SetActive(false) deadlocked with a handler's SetActive(true)";
        std::_Exit(1); // the deadlocked threads cannot be undone
    }
    // The handler's start came after the stop began: the server listens again.
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(server.Active());
    RawClient again(server.ListeningPorts().at(0));
    EXPECT_EQ(again.Exchange(Probe()).size(), 11u);
}

// --- Faults: throwing handlers, peers that never read, the end of descriptors --

TEST_F(ModBusServerTest, ThrowingHandlerClosesOnlyItsConnection)
{
    std::atomic<int> reported{0};
    server.OnException = [&](NetContext&, const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::runtime_error& ex) {
            if (std::string(ex.what()) == "handler failed")
                ++reported;
        }
    };
    server.OnReadHoldingRegisters = [](const NetContext&, int32_t reg, int32_t, ModRegisterData& data,
                                       const ModBusRequestBuffer&, uint8_t&) {
        if (reg == 100)
            throw std::runtime_error("handler failed");
        data[0] = uint16_t(reg);
    };
    Start();
    RawClient survivor(port);
    EXPECT_EQ(survivor.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1))).size(), 11u);
    for (int i = 0; i < 20; ++i) {
        RawClient victim(port);
        victim.Send(MbFrame(2, 1, 3, AddrCount(99, 1)));
        Bytes pending;
        EXPECT_TRUE(victim.WaitClosed(&pending));
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(Hex(survivor.Exchange(MbFrame(3, 1, 3, AddrCount(4, 1)))), Hex({0, 3, 0, 0, 0, 5, 1, 3, 2, 0, 5}));
    }
    EXPECT_EQ(reported, 20);
    RawClient newcomer(port);
    EXPECT_EQ(newcomer.Exchange(Probe()).size(), 11u);
}

TEST_F(ModBusServerTest, DestroyedWhileServing)
{
    // Handlers in progress, idle connections, half a request, a peer that does
    // not read: the destructor ends them all and returns.
    std::atomic<int> inHandlers{0};
    auto owned = std::make_unique<ModBusServer>();
    owned->OnReadHoldingRegisters = [&](const NetContext&, int32_t, int32_t, ModRegisterData&,
                                        const ModBusRequestBuffer&, uint8_t&) {
        ++inHandlers;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const uint16_t at = StartOnLoopback(*owned);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(at));
        clients.back()->Send(MbFrame(uint16_t(i), 1, 3, AddrCount(0, 1)));
    }
    for (int i = 0; i < 8; ++i)
        clients.push_back(std::make_unique<RawClient>(at));
    clients.push_back(std::make_unique<RawClient>(at));
    clients.back()->Send({0, 1, 0, 0, 0, 6, 1});
    RawClient flood(at);
    int small = 4096;
    ::setsockopt(flood.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes burst;
    for (int i = 0; i < 64; ++i)
        burst = Cat({burst, MbFrame(uint16_t(i), 1, 6, AddrCount(0, 1))});
    flood.Send(burst);
    while (inHandlers < 8)
        std::this_thread::yield();
    owned.reset();
    for (auto& c : clients)
        EXPECT_TRUE(c->WaitClosed());
    EXPECT_THROW(RawClient{at}, std::runtime_error);
}

double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(f);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

TEST(ModBusServerLimits, OutOfDescriptorsRefusesWhatItCannotServe)
{
    // The server runs in a child process with few descriptors to spare.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        rlimit r{};
        ::getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = rlim_t(OpenDescriptors() + 20);
        ::setrlimit(RLIMIT_NOFILE, &r);
        uint16_t at = 0;
        {
            ModBusServer server;
            at = StartOnLoopback(server);
            [[maybe_unused]] auto n = ::write(fromChild[1], &at, sizeof at);
            char c;
            while (::read(toChild[0], &c, 1) > 0) {
            }
        }
        std::_Exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    uint16_t at = 0;
    ASSERT_EQ(::read(fromChild[0], &at, sizeof at), ssize_t(sizeof at));

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<RawClient>(at));
        clients.back()->Send(MbFrame(uint16_t(i), 1, 3, AddrCount(0, 1)));
    }
    // Every client is answered or refused; none is left hanging.
    int answered = 0, refused = 0;
    for (auto& c : clients) {
        const Bytes answer = c->Read(11, 5000);
        if (answer.size() == 11)
            ++answered;
        else if (answer.empty() && c->WaitClosed(nullptr, 1000))
            ++refused;
    }
    EXPECT_EQ(answered + refused, 60);
    EXPECT_GE(answered, 5);
    EXPECT_GE(refused, 30);
    // Out of descriptors while the served ones stay open, it waits instead of spinning.
    const double before = CpuSeconds(child);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds(child) - before, 0.2);
    // Descriptors come back: new clients are served.
    clients.clear();
    for (int i = 0; i < 50; ++i) {
        try {
            RawClient next(at);
            if (next.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1))).size() == 11)
                break;
        } catch (const std::runtime_error&) {
        }
        ASSERT_LT(i, 49) << "never served again";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
