#include "TcpServer.h"

#include <asio.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <queue>
#include <shared_mutex>
#include <thread>

namespace modbus {

namespace {

// The server whose connection step runs on this thread, if any: such a thread
// never waits for connections to end when it stops its server.
thread_local const TcpServer* servingServer = nullptr;

// The poller rules (TcpServer.h tells why) and the nine numbers that tune them.
// A poller measures its own sleep over windows of SaturatedNs, closing one at
// the first event it takes after the window's time has passed; an event that
// its wait returned within SleptNs was waiting for a poller.
//   join   after SaturatedWindows windows in a row in which the poller slept
//          less than a tenth of the time and found no other poller free at
//          the window's end: one more poller, up to one per core.
//   leave  a poller whose wait finds no event for IdleExitMs; one poller once
//          no event has waited behind busy pollers for SpareNs; one poller
//          when, over the last SpareNs, the pollers' time out of their waits
//          would have kept one poller fewer busy less than SpareShare of the
//          time; pollers beyond a core's worth of free ones after each event.
//          No rule takes the last poller, nor the last free one.
//   watchdog  looks every WatchTick while every poller is busy and adds as
//          many pollers as are stuck when events wait and none was taken since
//          its last look; after QuietTicks looks with a poller free it naps for
//          NapTime, after QuietTicks looks without any event it sleeps until
//          the next one is taken.
constexpr int64_t SaturatedNs = 20'000'000;
constexpr int64_t SleptNs = 3000;
// Five, not one: a poller that takes connections as they come mostly sleeps,
// yet once in a while it is kept from sleeping for a window (preempted, or a
// burst of connections), and a poller more would share out events that one
// poller takes more cheaply in turn (each extra one costs a sleep and a wake
// per event it takes).
constexpr int SaturatedWindows = 5;
constexpr int IdleExitMs = 1000;
constexpr int64_t SpareNs = 100'000'000;
// Below this share a poller that is free now and then is woken for events a
// busy one would soon have taken, and each such wake costs more than the short
// wait it saves. A poller joins only below a tenth of sleep, so the join and
// this leave rule do not undo each other.
constexpr double SpareShare = 0.6;
constexpr auto WatchTick = std::chrono::milliseconds(2);
constexpr int QuietTicks = 5;
// How long a slow step can hold up other connections when no events queued
// before it.
constexpr auto NapTime = std::chrono::milliseconds(50);

// Out of descriptors: accept nothing for this long.
constexpr int BackOffMs = 50;

std::string errnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

std::string addressText(const sockaddr_storage& a, uint16_t& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// The keys of the epoll set: a connection's slot index and sequence number, or
// one of these.
constexpr uint64_t SpecialKey = uint64_t(1) << 63;
constexpr uint64_t StopKey = SpecialKey | 0;
constexpr uint64_t TimerKey = SpecialKey | 1;
constexpr uint64_t ListenerKey = SpecialKey | 2; // + the listener's index
// A listener is level-triggered while one poller runs: it takes one connection
// per event and the set reports the listener again while more wait, so no
// accept is spent on finding the queue empty. With more pollers it is
// edge-triggered, so that one poller, not every free one, wakes for a
// connection; that poller takes every waiting one.
constexpr uint32_t LevelListenerEvents = EPOLLIN;
constexpr uint32_t EdgeListenerEvents = EPOLLIN | EPOLLET;
constexpr uint32_t ConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// A connection's slot: running on a worker, waiting in the set, or running with
// something new to look at (an event came while it ran).
enum : uint64_t { Idle = 0, Running = 1, Pending = 2 };
constexpr uint64_t stateOf(uint32_t sequence, uint64_t what)
{
    return uint64_t(sequence) << 2 | what;
}

// The cores this process may run on.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Descriptor {
public:
    explicit Descriptor(int fd, const char* what) : fd_(fd)
    {
        if (fd_ < 0)
            throw NetError(errnoText(what, errno));
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// What a new thread needs: its server, its generation and its role.
struct TcpServer::Start {
    TcpServer* server;
    std::shared_ptr<Generation> generation;
    Role role;
};

// One connection's place. Slots are never freed while their generation lives,
// so a stale event (its connection ended, the slot taken again) is only ever
// compared against the sequence number and dropped.
struct TcpServer::Slot {
    std::atomic<uint64_t> state{0};       // stateOf(sequence, Idle/Running/Pending)
    std::atomic<int64_t> deadlineNs{0};   // when a deferred wait ends (0: none)
    // An event reported the peer's end or an error: the next run of steps reads
    // until the socket says so itself (see NetContext::drained_).
    std::atomic<bool> hangup{false};
    std::unique_ptr<NetContext> context;  // while in use (set and reset under lock_)
    uint32_t index = 0;
    uint32_t nextFree = 0;
    bool started = false;    // OnConnect ran (owner only)
    bool registered = false; // in the epoll set (owner only)

    uint32_t Sequence() const { return uint32_t(state.load(std::memory_order_relaxed) >> 2); }
    uint64_t Key() const { return uint64_t(index) << 32 | Sequence(); }
};

// One period of listening: from SetActive(true) to the stop that ends it, and
// on until its last connection and worker are gone.
struct TcpServer::Generation {
    static constexpr std::size_t ChunkSlots = 256;
    static constexpr std::size_t MaxChunks = 4096;

    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> listeners;
    Descriptor epoll{::epoll_create1(EPOLL_CLOEXEC), "epoll_create1"};
    // Readable once the stop has ended every connection: every worker leaves.
    Descriptor stopEvent{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd"};
    Descriptor timer{::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create"};
    // Kept free so that, out of descriptors, a waiting connection can still be
    // accepted and closed instead of being left hanging. Accepts share the
    // lock; giving the reserve's number to a refused connection takes it alone,
    // so no other worker's accept can win that number and lose the reserve.
    std::shared_mutex reserveLock;
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int sendTimeoutMs = NetContext::DefaultSendTimeoutMs;

    // Workers: pollers take events from the set and run them themselves; busy
    // ones are inside an event. How many there are follows the load (see
    // TcpServer.h); corePollers bounds those the load alone brings in.
    // Written at every event: a cache line of its own, one change at the
    // start of an event and one at its end.
    static constexpr uint64_t OneTaken = uint64_t(1) << 32;
    alignas(64) std::atomic<uint64_t> activity{0}; // events taken << 32 | pollers busy
    alignas(64) std::atomic<int> pollers{0};
    // Time the pollers slept in their waits since spareStart (see SpareShare).
    std::atomic<int64_t> sleptNs{0};
    std::atomic<int64_t> spareStart{nowNs()};
    int corePollers = 2; // pollers brought in by the load alone (set before the first poller starts)
    int Busy() const { return int(uint32_t(activity.load())); }
    uint32_t Progress() const { return uint32_t(activity.load() >> 32); }
    std::mutex parkLock;
    std::condition_variable watchCv;
    bool exiting = false;    // (under parkLock) stopped and every connection ended
    std::atomic<bool> watchdogAsleep{false};  // until an event is taken
    std::atomic<bool> watchdogNapping{false}; // for NapTime, or until events queue

    // Each listener's trigger mode and pause (out of descriptors), changed
    // together with its registration under listenerLock, so the two always
    // agree. A poller that acts on a mode just changed does no harm: a change
    // to edge-triggered re-arms the listener, which reports connections that
    // wait, and one to level-triggered reports them anyway.
    struct ListenerState {
        std::atomic<bool> level{true};
        bool paused = false;
    };
    std::vector<std::unique_ptr<ListenerState>> listenerStates;
    std::mutex listenerLock;

    // Deferred waits that end at a time, and listeners paused until a time.
    struct Due {
        int64_t ns;
        uint64_t key;
        bool operator>(const Due& o) const { return ns > o.ns; }
    };
    std::mutex timerLock;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> dues;

    // Under the server's lock_:
    std::array<std::atomic<Slot*>, MaxChunks> chunks{};
    std::vector<std::unique_ptr<Slot[]>> owned;
    uint32_t slotCount = 0;
    uint32_t freeHead = UINT32_MAX;
    std::atomic<std::size_t> live{0}; // its connections not yet closed
    bool stopped = false;

    ~Generation()
    {
        if (reserve >= 0)
            ::close(reserve);
    }

    Slot& At(uint32_t index)
    {
        return chunks[index / ChunkSlots].load(std::memory_order_acquire)[index % ChunkSlots];
    }
    // A free slot, or nullptr when the table is full (under lock_).
    Slot* Allocate()
    {
        if (freeHead != UINT32_MAX) {
            Slot& s = At(freeHead);
            freeHead = s.nextFree;
            return &s;
        }
        if (slotCount == ChunkSlots * MaxChunks)
            return nullptr;
        if (slotCount % ChunkSlots == 0) {
            owned.emplace_back(new Slot[ChunkSlots]);
            Slot* chunk = owned.back().get();
            for (std::size_t i = 0; i < ChunkSlots; ++i)
                chunk[i].index = uint32_t(slotCount + i);
            chunks[slotCount / ChunkSlots].store(chunk, std::memory_order_release);
        }
        return &At(slotCount++);
    }
    void Free(Slot& s) // under lock_
    {
        s.nextFree = freeHead;
        freeHead = s.index;
    }

    void Add(int fd, uint64_t key, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = key;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev);
    }
    void Modify(int fd, uint64_t key, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = key;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, fd, &ev);
    }
    // Mode sets listener i's trigger mode to level, Pause and Resume start and
    // end a pause, Rearm changes nothing; each then registers it again as its
    // state says (no events while paused), which makes an edge-triggered
    // listener report connections still waiting.
    enum class ListenerChange { Mode, Rearm, Pause, Resume };
    void ChangeListener(std::size_t i, ListenerChange change, bool level = false)
    {
        std::lock_guard guard(listenerLock);
        ListenerState& state = *listenerStates[i];
        if (change == ListenerChange::Mode)
            state.level.store(level, std::memory_order_relaxed);
        else if (change == ListenerChange::Pause || change == ListenerChange::Resume)
            state.paused = change == ListenerChange::Pause;
        const uint32_t events = state.paused ? 0
                                : state.level.load(std::memory_order_relaxed) ? LevelListenerEvents
                                                                               : EdgeListenerEvents;
        Modify(listeners[i]->native_handle(), ListenerKey + i, events);
    }
    // Stopped and every connection ended: every worker leaves.
    void Finish()
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopEvent.get(), &one, sizeof one);
        std::lock_guard guard(parkLock);
        exiting = true;
        watchCv.notify_all();
    }
    // Counts in one more poller while fewer than limit run; false when not.
    bool ReservePoller(int limit)
    {
        int count = pollers.load(std::memory_order_relaxed);
        do {
            if (count >= limit)
                return false;
        } while (!pollers.compare_exchange_weak(count, count + 1));
        return true;
    }
    // Counts out a poller that has nothing to do, unless it is the last one or
    // fewer than keep are free; true when it should leave.
    bool LeavePoller(int keep)
    {
        int count = pollers.load(std::memory_order_relaxed);
        do {
            if (count <= 1 || count - Busy() <= keep)
                return false;
        } while (!pollers.compare_exchange_weak(count, count - 1));
        return true;
    }
    // Once per SpareNs (for the one poller that ends the period): true when one
    // poller fewer would have been busy for less than SpareShare of the time.
    bool LittleUsed(int64_t now)
    {
        int64_t start = spareStart.load(std::memory_order_relaxed);
        if (now - start < SpareNs || !spareStart.compare_exchange_strong(start, now))
            return false;
        const int n = pollers.load(std::memory_order_relaxed);
        const double busy = n - double(sleptNs.exchange(0, std::memory_order_relaxed)) / double(now - start);
        return n > 1 && busy < SpareShare * (n - 1);
    }
    void WakeWatchdog()
    {
        std::lock_guard guard(parkLock);
        watchdogAsleep.store(false);
        watchdogNapping.store(false);
        watchCv.notify_all();
    }
    void Schedule(int64_t ns, uint64_t key)
    {
        std::lock_guard guard(timerLock);
        const bool first = dues.empty() || ns < dues.top().ns;
        dues.push({ns, key});
        if (first)
            armTimer();
    }
    // Takes what is due (and sets the timer for the rest).
    std::vector<Due> TakeDue()
    {
        uint64_t expirations;
        [[maybe_unused]] auto n = ::read(timer.get(), &expirations, sizeof expirations);
        std::vector<Due> due;
        std::lock_guard guard(timerLock);
        const int64_t now = nowNs();
        while (!dues.empty() && dues.top().ns <= now) {
            due.push_back(dues.top());
            dues.pop();
        }
        armTimer();
        return due;
    }

private:
    void armTimer() // under timerLock
    {
        itimerspec when{};
        if (!dues.empty()) {
            const int64_t ns = std::max<int64_t>(dues.top().ns, 1);
            when.it_value = {time_t(ns / 1000000000), long(ns % 1000000000)};
        }
        ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
    }
};

TcpServer::TcpServer() = default;

TcpServer::~TcpServer()
{
    StopServing();
}

bool TcpServer::ServeConnectionStep(NetContext& context)
{
    return context.Connected();
}

std::vector<uint16_t> TcpServer::ListeningPorts() const
{
    std::lock_guard guard(lock_);
    std::vector<uint16_t> ports;
    if (current_) {
        for (const auto& l : current_->listeners) {
            asio::error_code ec;
            auto ep = l->local_endpoint(ec);
            ports.push_back(ec ? 0 : ep.port());
        }
    }
    return ports;
}

std::size_t TcpServer::ConnectionCount() const
{
    return live_.load();
}

void TcpServer::SetActive(bool value)
{
    if (!value) {
        stop(false);
        return;
    }
    std::lock_guard act(activation_);
    {
        std::lock_guard guard(lock_);
        if (current_ || closing_)
            return;
    }

    std::vector<SocketBinding> bindings = Bindings;
    if (bindings.empty())
        bindings.push_back({"0.0.0.0", defaultPort_});

    auto generation = std::make_shared<Generation>();
    Generation& g = *generation;
    g.sendTimeoutMs = int(std::clamp<long long>(SendTimeout.count(), 1, 24LL * 3600 * 1000));
    g.corePollers = std::max(2, usableCores());
    for (const auto& b : bindings) {
        auto l = std::make_unique<asio::ip::tcp::acceptor>(g.io);
        try {
            asio::ip::tcp::endpoint ep(asio::ip::make_address(b.IP), b.Port);
            l->open(ep.protocol());
            l->set_option(asio::socket_base::reuse_address(true));
            // Accepted sockets inherit it: no system call per connection.
            l->set_option(asio::ip::tcp::no_delay(true));
            l->bind(ep);
            l->listen(asio::socket_base::max_listen_connections);
            l->native_non_blocking(true);
        } catch (const std::exception& e) {
            throw NetError("Could not bind socket " + b.IP + ":" + std::to_string(b.Port) + ": " + e.what());
        }
        g.listeners.push_back(std::move(l));
    }
    g.Add(g.stopEvent.get(), StopKey, EPOLLIN);
    g.Add(g.timer.get(), TimerKey, EPOLLIN);
    for (std::size_t i = 0; i < g.listeners.size(); ++i) {
        g.listenerStates.push_back(std::make_unique<Generation::ListenerState>());
        g.Add(g.listeners[i]->native_handle(), ListenerKey + i, LevelListenerEvents);
    }

    std::unique_lock guard(lock_);
    current_ = generation;
    active_.store(true, std::memory_order_release);
    guard.unlock();
    g.pollers.store(1);
    if (!startThread(generation, &TcpServer::watch) || !startThread(generation, &TcpServer::work)) {
        guard.lock();
        current_.reset();
        active_.store(false, std::memory_order_release);
        g.stopped = true;
        g.Finish(); // a watchdog already started ends by itself
        throw NetError("Could not start a worker thread");
    }
}

void TcpServer::StopServing()
{
    stop(true);
}

void TcpServer::stop(bool forGood)
{
    std::shared_ptr<Generation> generation;
    {
        std::lock_guard act(activation_);
        std::lock_guard guard(lock_);
        closing_ = closing_ || forGood;
        generation = std::move(current_);
        current_.reset();
        active_.store(false, std::memory_order_release);
        if (generation) {
            Generation& g = *generation;
            g.stopped = true;
            // Frees the ports; the descriptors close with the generation.
            for (auto& l : g.listeners) {
                ::epoll_ctl(g.epoll.get(), EPOLL_CTL_DEL, l->native_handle(), nullptr);
                ::shutdown(l->native_handle(), SHUT_RDWR);
            }
            // A connection waiting in the set sees the shutdown as an event.
            for (uint32_t i = 0; i < g.slotCount; ++i) {
                Slot& s = g.At(i);
                if (s.context)
                    s.context->Close();
            }
            if (g.live == 0)
                g.Finish();
        }
    }
    // A connection's own step cannot wait for its own worker, nor for others
    // (another connection may be stopping the server at the same moment).
    if (servingServer == this)
        return;
    std::unique_lock guard(lock_);
    drained_.wait(guard, [&] {
        const bool connectionsDone = !generation || generation->live == 0;
        const bool restarted = current_ != nullptr; // by a step, meanwhile
        return connectionsDone && (threads_ == 0 || restarted);
    });
    if (threads_ == 0 && haveEnded_) {
        haveEnded_ = false;
        const pthread_t last = ended_;
        guard.unlock();
        ::pthread_join(last, nullptr);
    }
}

bool TcpServer::startThread(const std::shared_ptr<Generation>& generation, Role role)
{
    {
        std::lock_guard guard(lock_);
        ++threads_;
    }
    auto* start = new (std::nothrow) Start{this, generation, role};
    int rc = ENOMEM;
    if (start) {
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, ConnectionStackSize);
        pthread_t thread;
        rc = ::pthread_create(&thread, &attr, &TcpServer::threadMain, start);
        ::pthread_attr_destroy(&attr);
        if (rc != 0)
            delete start;
    }
    if (rc == 0)
        return true;
    std::lock_guard guard(lock_);
    --threads_;
    drained_.notify_all();
    return false;
}

void* TcpServer::threadMain(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    TcpServer& server = *start->server;
    servingServer = &server;
    {
        const std::shared_ptr<Generation> generation = std::move(start->generation);
        const Role role = start->role;
        start.reset();
        (server.*role)(generation);
    }
    server.threadEnds();
    return nullptr;
}

// Brings in one more poller while fewer than limit run.
void TcpServer::addPoller(const std::shared_ptr<Generation>& generation, int limit)
{
    if (generation->ReservePoller(limit) && !startThread(generation, &TcpServer::work))
        generation->pollers.fetch_sub(1);
}

// A poller: takes one ready event at a time and runs it on this thread, so
// under load it goes from one event to the next without sleeping. Runs counted
// in generation.pollers; returns uncounted.
void TcpServer::work(const std::shared_ptr<Generation>& generation)
{
    Generation& g = *generation;
    uint8_t buffer[NetContext::InputCapacity]; // not zeroed
    int64_t windowStart = nowNs(); // this poller's sleep is summed over windows of SaturatedNs
    int64_t slept = 0;
    int saturated = 0; // windows in a row with little sleep and no poller free
    int64_t spareSince = 0; // since when no event waited behind busy pollers (0: not)
    for (;;) {
        epoll_event ev;
        const int timeout = g.pollers.load(std::memory_order_relaxed) > 1 ? IdleExitMs : -1;
        const int64_t since = nowNs();
        const int n = ::epoll_wait(g.epoll.get(), &ev, 1, timeout);
        const int64_t now = nowNs();
        const bool wasWaiting = now - since < SleptNs;
        // Never leaves every remaining poller busy: one free poller must be
        // there to take events, or to wake the watchdog when it takes one.
        if (n == 0 && g.LeavePoller(1))
            return;
        if (n != 1)
            continue; // EINTR, or the last poller's time-out
        const uint64_t key = ev.data.u64;
        if (key == StopKey) {
            g.pollers.fetch_sub(1);
            return;
        }
        // This poller has hardly slept over a while, and no other one is
        // free: events queue up for the pollers, so bring in another one. (A
        // few events that come right behind each other, such as a request's
        // end and the next connection, are no load; one poller takes them in
        // turn more cheaply than several.)
        const int busy = int(uint32_t(g.activity.fetch_add(Generation::OneTaken + 1))) + 1;
        const int pollers = g.pollers.load();
        if (!wasWaiting) {
            slept += now - since;
            g.sleptNs.fetch_add(now - since, std::memory_order_relaxed);
        }
        if (now - windowStart >= SaturatedNs) {
            saturated = slept < (now - windowStart) / 10 && busy >= pollers ? saturated + 1 : 0;
            if (saturated >= SaturatedWindows && pollers < g.corePollers) {
                addPoller(generation, g.corePollers);
                saturated = 0;
            }
            windowStart = now;
            slept = 0;
        }
        // No event had to wait behind busy pollers for a while: the load needs
        // one poller less. (Events shared among more pollers than needed cost
        // each of them a sleep and a wake.)
        const bool queued = wasWaiting && busy >= pollers;
        if (queued)
            spareSince = 0;
        else if (spareSince == 0)
            spareSince = now;
        // The first event after a quiet spell wakes the watchdog; events that
        // queue behind other busy pollers cut its nap short, so that a slow
        // step is found out within a tick. (A lone poller that finds its next
        // event waiting has just come back from one: nothing is stuck, and
        // waking the watchdog for it would cost a wake-up per few requests.)
        if (g.watchdogAsleep.load() || (queued && pollers > 1 && g.watchdogNapping.load()))
            g.WakeWatchdog();
        if (key == TimerKey)
            runTimers(g, buffer);
        else if (key & SpecialKey)
            acceptAll(g, std::size_t(key - ListenerKey), buffer);
        else
            claimAndServe(g, key, ev.events, buffer);
        g.activity.fetch_sub(1);
        // Pollers the watchdog brought in for slow steps leave once those end.
        if (g.LeavePoller(g.corePollers))
            return;
        if (spareSince != 0 && now - spareSince >= SpareNs && g.LeavePoller(1))
            return;
        if (g.LittleUsed(now) && g.LeavePoller(1))
            return;
    }
}

// The watchdog brings in more pollers when events wait while every poller is
// inside a slow step. It looks every tick while every poller is busy; while
// some poller is free it naps (a poller that finds events queuing behind busy
// pollers cuts the nap short); with no events at all for a while it sleeps
// until the next one is taken.
void TcpServer::watch(const std::shared_ptr<Generation>& generation)
{
    Generation& g = *generation;
    uint32_t lastProgress = g.Progress();
    int free = 0; // looks in a row with a poller free
    int idle = 0; // looks in a row with no event taken and none running
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(WatchTick);
    std::unique_lock guard(g.parkLock);
    while (!g.exiting) {
        g.watchCv.wait_for(guard, wait);
        g.watchdogNapping.store(false);
        if (g.exiting)
            break;
        guard.unlock();
        pollfd set{g.epoll.get(), POLLIN, 0};
        const uint32_t progress = g.Progress();
        // Stuck: events wait, every poller is inside a step and not one event
        // was taken since the last look; as many new pollers as are stuck, so
        // that many slow steps at once are soon all running. (A free poller
        // that has not yet run takes them without help.)
        if (progress == lastProgress && g.Busy() >= g.pollers.load() && ::poll(&set, 1, 0) > 0) {
            const int adds = std::clamp(g.Busy(), 1, 64);
            for (int i = 0; i < adds; ++i)
                addPoller(generation, INT_MAX);
        }
        free = g.Busy() < g.pollers.load() ? free + 1 : 0;
        idle = progress == lastProgress && g.Busy() == 0 ? idle + 1 : 0;
        lastProgress = progress;
        guard.lock();
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(WatchTick);
        if (free < QuietTicks)
            continue;
        if (idle < QuietTicks) {
            wait = NapTime;
            g.watchdogNapping.store(true);
            continue;
        }
        // Say we sleep before the last look, so that a poller taking an event
        // now either is seen here or sees the flag and wakes us.
        g.watchdogAsleep.store(true);
        if (g.Busy() != 0 || g.Progress() != lastProgress) {
            g.watchdogAsleep.store(false);
            continue;
        }
        g.watchCv.wait(guard, [&] { return g.exiting || !g.watchdogAsleep.load(); });
        free = idle = 0;
        lastProgress = g.Progress();
    }
}

// Takes a new connection and serves its first steps. Edge-triggered (more than
// one poller), it takes every connection waiting (up to a batch, then it
// re-arms the listener for the rest) and hands all but the first to the set;
// level-triggered (one poller), only the first, and the set reports the rest.
void TcpServer::acceptAll(Generation& g, std::size_t listener, uint8_t* buffer)
{
    constexpr int Batch = 64;
    const int listenFd = g.listeners[listener]->native_handle();
    const bool alone = g.pollers.load(std::memory_order_relaxed) == 1;
    if (g.listenerStates[listener]->level.load(std::memory_order_relaxed) != alone)
        g.ChangeListener(listener, Generation::ListenerChange::Mode, alone);
    const bool level = g.listenerStates[listener]->level.load(std::memory_order_relaxed);
    Slot* first = nullptr;
    for (int taken = 0;; ++taken) {
        if (taken == Batch) {
            g.ChangeListener(listener, Generation::ListenerChange::Rearm); // an event again if more wait
            break;
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        int fd, err;
        {
            std::shared_lock shared(g.reserveLock);
            fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            err = errno; // before the unlock can touch it
        }
        if (fd < 0) {
            if (err == EINTR || err == ECONNABORTED)
                continue; // it went away meanwhile
            if (err == EAGAIN || err == EWOULDBLOCK)
                break; // none left (edge-triggered: the next one to come is an edge again)
            // Out of descriptors (or another failure): refuse what waits rather
            // than leave it hanging, and pause this listener a little rather
            // than spin.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                std::lock_guard guard(g.reserveLock);
                if (g.reserve < 0) // lost earlier; descriptors may have come back since
                    g.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                while (g.reserve >= 0) {
                    ::close(g.reserve);
                    const int refused = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (refused >= 0)
                        ::close(refused);
                    g.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    if (refused < 0)
                        break;
                }
            }
            g.ChangeListener(listener, Generation::ListenerChange::Pause);
            g.Schedule(nowNs() + int64_t(BackOffMs) * 1000000, ListenerKey + listener);
            break;
        }

        uint16_t port = 0;
        std::string ip = addressText(peer, port);
        Slot* slot = nullptr;
        {
            std::lock_guard guard(lock_);
            if (!g.stopped && (MaxConnections == 0 || live_ < MaxConnections))
                slot = g.Allocate();
            if (slot) {
                slot->context.reset(new (std::nothrow) NetContext(NetContext::Accepted{}, fd, std::move(ip), port,
                                                                  g.sendTimeoutMs));
                if (!slot->context) {
                    g.Free(*slot);
                    slot = nullptr;
                }
            }
            if (slot) {
                slot->started = false;
                slot->registered = first != nullptr;
                slot->hangup.store(false, std::memory_order_relaxed);
                slot->state.store(stateOf(slot->Sequence(), first ? Idle : Running), std::memory_order_release);
                ++live_;
                ++g.live;
            }
        }
        if (!slot) {
            ::close(fd);
            if (level)
                break;
            continue;
        }
        if (!first) {
            first = slot;
            if (level)
                break;
            continue;
        }
        // Its first event comes when input (or its end) arrives, at once if
        // it is there already; a free poller runs its first step then.
        g.Add(fd, slot->Key(), ConnectionEvents);
    }
    if (first)
        serve(g, *first, buffer);
}

void TcpServer::runTimers(Generation& g, uint8_t* buffer)
{
    for (const Generation::Due& due : g.TakeDue()) {
        if (due.key & SpecialKey) {
            // A paused listener takes connections again (unless it stopped meanwhile).
            std::lock_guard guard(lock_);
            if (!g.stopped)
                g.ChangeListener(std::size_t(due.key - ListenerKey), Generation::ListenerChange::Resume);
        } else if (g.At(uint32_t(due.key >> 32)).deadlineNs.load(std::memory_order_relaxed) == due.ns) {
            claimAndServe(g, due.key, 0, buffer);
        }
    }
}

void TcpServer::claimAndServe(Generation& g, uint64_t key, uint32_t events, uint8_t* buffer)
{
    Slot& slot = g.At(uint32_t(key >> 32));
    const uint32_t sequence = uint32_t(key);
    uint64_t state = slot.state.load(std::memory_order_acquire);
    // Before the claim, so that the run it starts or prolongs sees it. On a
    // stale event it is harmless: a receive too many for the next connection.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        slot.hangup.store(true, std::memory_order_relaxed);
    for (;;) {
        if (state >> 2 != sequence || (state & 3) == Pending)
            return; // a connection that has ended, or one that will look again anyway
        const uint64_t next = stateOf(sequence, (state & 3) == Idle ? Running : Pending);
        if (slot.state.compare_exchange_weak(state, next, std::memory_order_acquire))
            break;
    }
    if ((state & 3) == Idle)
        serve(g, slot, buffer);
}

// Runs the steps of a connection this worker owns until it is done, or hands it
// back to the set.
void TcpServer::serve(Generation& g, Slot& slot, uint8_t* buffer)
{
    NetContext& context = *slot.context;
    const uint32_t sequence = slot.Sequence();
    context.attachBuffer(buffer, slot.hangup.exchange(false, std::memory_order_relaxed));
    for (;;) {
        slot.deadlineNs.store(0, std::memory_order_relaxed);
        if (!runSteps(slot)) {
            endConnection(g, slot);
            return;
        }
        // The last step waits for input that is not there yet.
        if (context.deferredMs_ >= 0) {
            const int64_t due = nowNs() + int64_t(context.deferredMs_) * 1000000;
            slot.deadlineNs.store(due, std::memory_order_relaxed);
            g.Schedule(due, slot.Key());
        }
        if (!slot.registered) {
            // Edge-triggered: the connection's next event comes when new input
            // (or its end) arrives after this; one registration lasts its life.
            slot.registered = true;
            g.Add(context.fd_, slot.Key(), ConnectionEvents);
        }
        context.detachBuffer();
        uint64_t running = stateOf(sequence, Running);
        if (slot.state.compare_exchange_strong(running, stateOf(sequence, Idle), std::memory_order_release))
            return;
        // An event came while the steps ran: look again.
        slot.state.store(stateOf(sequence, Running), std::memory_order_relaxed);
        context.attachBuffer(buffer, slot.hangup.exchange(false, std::memory_order_relaxed));
    }
}

bool TcpServer::runSteps(Slot& slot)
{
    NetContext& context = *slot.context;
    try {
        if (!slot.started) {
            slot.started = true;
            if (OnConnect)
                OnConnect(context);
        }
        while (!context.Closed()) {
            context.deferred_ = context.stepWaited_ = false;
            if (!ServeConnectionStep(context) || !context.Connected())
                return false;
            if (context.deferred_)
                return true;
        }
    } catch (...) {
        if (OnException) {
            try {
                OnException(context, std::current_exception());
            } catch (...) {
            }
        }
    }
    return false;
}

void TcpServer::endConnection(Generation& g, Slot& slot)
{
    NetContext& context = *slot.context;
    // Closed from here on; the descriptor itself closes with the context (no
    // shutdown needed: nothing else waits on it).
    context.closed_.store(true);
    if (OnDisconnect) {
        try {
            OnDisconnect(context);
        } catch (...) {
        }
    }
    context.in_ = nullptr;
    std::unique_ptr<NetContext> gone;
    {
        std::lock_guard guard(lock_);
        // Out of the stop's sight; a later sequence number makes any event
        // still on its way stale.
        gone = std::move(slot.context);
        slot.deadlineNs.store(0, std::memory_order_relaxed);
        slot.state.store(stateOf(slot.Sequence() + 1, Idle), std::memory_order_release);
        g.Free(slot);
    }
    // Closing the descriptor (which also takes it out of the set) is real work
    // for TCP: not under the lock the other workers need.
    gone.reset();
    live_.fetch_sub(1);
    if (g.live.fetch_sub(1) == 1) {
        std::lock_guard guard(lock_);
        if (g.stopped)
            g.Finish();
        drained_.notify_all();
    }
}

void TcpServer::threadEnds()
{
    // Each ending thread joins the one that ended before it; the last one is
    // joined by the stop that waits for them all.
    bool joinPrevious;
    pthread_t previous;
    {
        std::lock_guard guard(lock_);
        joinPrevious = haveEnded_;
        previous = ended_;
        ended_ = ::pthread_self();
        haveEnded_ = true;
        --threads_;
        drained_.notify_all();
    }
    if (joinPrevious)
        ::pthread_join(previous, nullptr);
}

} // namespace modbus
