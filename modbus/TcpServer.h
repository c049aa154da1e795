// Our platform TCP server: listens on its bindings (or on DefaultPort on every
// IPv4 address) and calls each connection's step again and again while it
// returns true. A step that throws closes its connection; the exception goes to
// OnException and never further, so no connection can end the process.
//
// One epoll set per listening period holds the listeners and every connection
// that waits for input; worker threads (pollers) take whatever is ready and run
// it themselves. A poller runs a connection's steps until a step waits for
// input that is not there, then hands the connection back to the set, so an
// idle connection costs no thread and no CPU, and a poller goes on with the
// next ready connection without sleeping while there is work. A connection's
// steps never run on two pollers at once, so its requests are handled in
// order; different connections run at the same time.
// Pollers come with sustained load: a poller that has slept less than a tenth
// of its time in each of five 20 ms windows in a row (a tenth of a second),
// with no other one free at the end of each, brings in another, up to one per
// core, so clients waiting for answers are served side by side; a single busy
// window, and events that merely follow each other, stay with one poller,
// which takes them in turn more cheaply than several would. A watchdog adds
// pollers beyond that when events wait while every poller is inside a slow
// step: it looks every tick (about 2 ms) while every poller is busy and every
// 50 ms once one has been free for a few ticks, so a slow step holds up other
// connections for a tick once events queue, and for 50 ms at most otherwise.
// Pollers leave again: those beyond a core's worth of free ones as soon as
// they finish an event, one after a tenth of a second in which no event had
// to wait behind busy ones, or in which one poller fewer would have been busy
// less than 60% of the time, any after a second without an event; the last
// one, and the last free one, stay. (TcpServer.cpp keeps these numbers
// together with the rules.) With more than one poller the
// listeners are edge-triggered: one poller, not every free one, wakes for new
// connections.
//
// Derived classes override ServeConnectionStep. Because a worker may be inside
// that override at any moment, a derived destructor must call StopServing()
// before its own members go away; ~TcpServer calls it too.
// A step may turn its own server off or on (SetActive) but must never destroy it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace modbus {

// Failures of the network layer (bind, write on a broken connection ...).
class NetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One listening address. Port 0 lets the system pick a free port; read it back
// with TcpServer::ListeningPorts() once the server is active.
struct SocketBinding {
    std::string IP = "0.0.0.0";
    uint16_t Port = 0;
};

// One connection: its socket, its input buffer and the peer's address. Used by
// one thread at a time (Close and the server's stop are the exceptions; both are
// safe from any thread).
//
// In a connection the server accepted, a wait for input does not block the
// worker: when nothing has arrived, WaitForInput returns false at once and marks
// the wait as deferred; the step should then return (true to keep the
// connection), and the server calls it again once input arrives or timeoutMs has
// passed. A second wait within the same step blocks as a plain wait would.
class NetContext {
public:
    static constexpr std::size_t InputCapacity = 16384;
    // A write that the peer has not taken whole after this long fails (and closes).
    static constexpr int DefaultSendTimeoutMs = 10000;

    // Wraps a connected stream socket that no server accepted (a socket pair, a
    // connection made elsewhere); takes ownership of the descriptor. Its waits
    // block.
    explicit NetContext(int connectedFd, std::string peerIP = {}, uint16_t peerPort = 0);
    NetContext(const NetContext&) = delete;
    NetContext& operator=(const NetContext&) = delete;
    ~NetContext();

    // Waits up to timeoutMs for input (0: do not wait; negative: no time limit)
    // and moves what arrived into the input buffer. Returns true when new bytes
    // were added. Returns at once when the connection is closed, the peer has
    // ended its side, the buffer is full, or the wait is deferred (see above).
    bool WaitForInput(int timeoutMs);
    // The last wait found nothing and was left to the server: return from the step.
    bool Deferred() const { return deferred_; }
    std::size_t InputSize() const { return inEnd_ - inBegin_; }
    // When the oldest buffered byte arrived (or was left over by the last
    // ConsumeInput): how long a partly received message has been waiting.
    std::chrono::steady_clock::time_point InputSince() const { return inputSince_; }
    // The buffered input, oldest byte first, without taking it.
    std::span<const uint8_t> PeekInput() const;
    // Removes the first n buffered bytes (n <= InputSize()).
    void ConsumeInput(std::size_t n);
    // Removes and returns every buffered byte.
    std::vector<uint8_t> TakeInput();

    // Sends all bytes or throws NetError (the connection is then closed): when
    // the connection is broken or closed, or when the peer has not taken them
    // all within the send time-out. Blocks the calling thread while the peer's
    // window is full.
    void Write(const uint8_t* data, std::size_t size);
    void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

    // Closes the connection; its steps end after the current one. A wait or a
    // write in progress returns at once.
    void Close();
    // True while the connection is open and input may still be taken: false once
    // closed, or once the peer has ended its side and no input is left.
    bool Connected() const;
    // The peer has ended its side (or the connection broke): no more input comes.
    bool InputEnded() const { return inputEnded_; }
    bool Closed() const { return closed_.load(std::memory_order_relaxed); }

    const std::string& PeerIP() const { return peerIP_; }
    uint16_t PeerPort() const { return peerPort_; }

private:
    friend class TcpServer;
    struct Accepted {};
    NetContext(Accepted, int fd, std::string peerIP, uint16_t peerPort, int sendTimeoutMs);
    // A served connection borrows its worker's buffer while its steps run and
    // keeps only what is left over in between.
    // hangup: the event that brought the server here reported the peer's end.
    void attachBuffer(uint8_t* buffer, bool hangup);
    void detachBuffer();
    bool waitReady(short events, int timeoutMs);
    void received(std::size_t n);

    int fd_;
    std::string peerIP_;
    uint16_t peerPort_;
    uint8_t* in_ = nullptr;
    std::size_t inBegin_ = 0;
    std::size_t inEnd_ = 0;
    std::chrono::steady_clock::time_point inputSince_{};
    bool inputEnded_ = false;
    bool served_ = false;     // accepted by a server: waits are deferred to it
    bool deferred_ = false;   // the last wait was left to the server
    // The last receive took less than there was room for: the socket was empty
    // then, and anything that arrives later wakes the server (a served
    // connection only; cleared whenever the server runs its steps anew). Not
    // trusted when the event that woke the server reported the peer's end
    // (hangup_): that end may have come with the data, its wake-up spent.
    bool drained_ = false;
    bool hangup_ = false;
    bool stepWaited_ = false; // a wait in the current step was deferred
    int deferredMs_ = -1;     // how long that wait was to last (negative: no limit)
    int sendTimeoutMs_;
    std::atomic<bool> closed_{false};
    std::vector<uint8_t> parked_;          // input left over between steps
    std::unique_ptr<uint8_t[]> ownBuffer_; // a context no server accepted
};

class TcpServer {
public:
    // Each worker thread's stack: a request step needs a few KiB plus the
    // worker's input buffer, the rest is for handlers.
    static constexpr std::size_t ConnectionStackSize = 512 * 1024;

    TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    // Stops listening and ends every connection and worker before it returns.
    virtual ~TcpServer();

    // True while listening. Setting it true opens the listeners (throws NetError
    // when an address cannot be bound, and stays inactive); setting it false
    // stops listening, closes every connection and waits for their workers
    // (except when a connection's own step turns it off: then nothing waits).
    // A step may turn the server on again while another thread turns it off;
    // the later call wins.
    bool Active() const { return active_.load(std::memory_order_acquire); }
    void SetActive(bool value);

    uint16_t DefaultPort() const { return defaultPort_; }
    void SetDefaultPort(uint16_t port) { defaultPort_ = port; }

    // Where to listen; empty means DefaultPort on every IPv4 address.
    std::vector<SocketBinding> Bindings;
    // Highest number of connections served at once; 0 means no limit. A
    // connection beyond it is accepted and closed at once.
    std::size_t MaxConnections = 10000;
    // A connection whose peer has not taken a whole answer after this long is
    // closed. Read when the server starts listening.
    std::chrono::milliseconds SendTimeout{NetContext::DefaultSendTimeoutMs};

    // The ports actually listened on, in binding order (empty while inactive).
    std::vector<uint16_t> ListeningPorts() const;
    // Connections being served; a finished one is counted out once its
    // descriptor is closed.
    std::size_t ConnectionCount() const;

    // Called on the connection's worker before its first step and after its last.
    std::function<void(NetContext&)> OnConnect;
    std::function<void(NetContext&)> OnDisconnect;
    // A step (or OnConnect) threw; the connection is closed after this returns.
    std::function<void(NetContext&, const std::exception_ptr&)> OnException;

protected:
    // The per-connection step; true keeps the connection. The default is the
    // platform's own step: true while the connection is still connected.
    virtual bool ServeConnectionStep(NetContext& context);

    // Stops for good (for destructors): stops listening, ends every connection
    // and worker, and no later SetActive(true) starts the server again.
    void StopServing();

private:
    struct Generation;
    struct Slot;
    struct Start;
    using Role = void (TcpServer::*)(const std::shared_ptr<Generation>&);

    void stop(bool forGood);
    bool startThread(const std::shared_ptr<Generation>& generation, Role role);
    static void* threadMain(void* start);
    void addPoller(const std::shared_ptr<Generation>& generation, int limit);
    void work(const std::shared_ptr<Generation>& generation);
    void watch(const std::shared_ptr<Generation>& generation);
    void acceptAll(Generation& generation, std::size_t listener, uint8_t* buffer);
    void runTimers(Generation& generation, uint8_t* buffer);
    void claimAndServe(Generation& generation, uint64_t key, uint32_t events, uint8_t* buffer);
    void serve(Generation& generation, Slot& slot, uint8_t* buffer);
    bool runSteps(Slot& slot); // false: the connection is done
    void endConnection(Generation& generation, Slot& slot);
    void threadEnds();

    std::atomic<bool> active_{false};
    uint16_t defaultPort_ = 0;

    std::mutex activation_; // held while listeners open or close, never while connections end
    mutable std::mutex lock_; // guards everything below
    std::condition_variable drained_; // a connection or a thread has ended
    std::shared_ptr<Generation> current_; // the listeners while active
    bool closing_ = false;
    std::atomic<std::size_t> live_{0}; // connections accepted, not yet closed
    std::size_t threads_ = 0;
    bool haveEnded_ = false;    // a thread that ended and is not yet joined
    pthread_t ended_{};
};

} // namespace modbus
