// Our platform TCP server: listens on its bindings (or on DefaultPort on every
// IPv4 address), serves each accepted connection in a thread of its own, and in
// that thread calls the per-connection step again and again while it returns
// true. A step that throws closes its connection; the exception goes to
// OnException and never further, so no connection can end the process.
//
// Threads with nothing to serve wait in accept(); the one that takes a connection
// serves it itself, and waits in accept() again when it is done, so connection
// churn costs neither thread creation nor a hand-over. A finished connection
// gives back its descriptor at once. An idle connection blocks on its socket and
// costs nothing; a stop shuts its socket down.
//
// Derived classes override ServeConnectionStep. Because a connection thread may be
// inside that override at any moment, a derived destructor must call
// StopServing() before its own members go away; ~TcpServer calls it too.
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

// One accepted connection: its socket (blocking), its input buffer and the
// peer's address. Used only by the connection's own thread (Close and the
// server's stop are the exceptions; both are safe from any thread).
class NetContext {
public:
    static constexpr std::size_t InputCapacity = 16384;
    // A write that the peer has not taken whole after this long fails (and closes).
    static constexpr int DefaultSendTimeoutMs = 10000;

    // Wraps a connected stream socket that no server accepted (a socket pair, a
    // connection made elsewhere); takes ownership of the descriptor.
    explicit NetContext(int connectedFd, std::string peerIP = {}, uint16_t peerPort = 0);
    NetContext(const NetContext&) = delete;
    NetContext& operator=(const NetContext&) = delete;
    ~NetContext();

    // Waits up to timeoutMs for input (0: do not wait; negative: no time limit)
    // and moves what arrived into the input buffer. Returns true when new bytes
    // were added. Returns at once when the connection is closed, the peer has
    // ended its side, or the buffer is full.
    bool WaitForInput(int timeoutMs);
    std::size_t InputSize() const { return inEnd_ - inBegin_; }
    // The buffered input, oldest byte first, without taking it.
    std::span<const uint8_t> PeekInput() const;
    // Removes the first n buffered bytes (n <= InputSize()).
    void ConsumeInput(std::size_t n);
    // Removes and returns every buffered byte.
    std::vector<uint8_t> TakeInput();

    // Sends all bytes or throws NetError (the connection is then closed): when
    // the connection is broken or closed, or when the peer has not taken them
    // all within the send time-out.
    void Write(const uint8_t* data, std::size_t size);
    void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

    // Closes the connection; its thread ends after the current step. A wait or
    // a write in progress returns at once.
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

    int fd_;
    std::string peerIP_;
    uint16_t peerPort_;
    std::size_t inBegin_ = 0;
    std::size_t inEnd_ = 0;
    bool inputEnded_ = false;
    int receiveTimeoutMs_ = 0; // the socket's receive time-out as last set; 0 none
    int sendTimeoutMs_;        // the socket's send time-out between writes
    std::atomic<bool> closed_{false};
    uint8_t in_[InputCapacity]; // not zeroed
};

class TcpServer {
public:
    // Each connection thread's stack: a request step needs a few KiB, the rest
    // is for handlers.
    static constexpr std::size_t ConnectionStackSize = 512 * 1024;

    TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    // Stops listening and ends every connection thread before it returns.
    virtual ~TcpServer();

    // True while listening. Setting it true opens the listeners (throws NetError
    // when an address cannot be bound, and stays inactive); setting it false
    // stops listening, closes every connection and waits for their threads
    // (except when a connection's own step turns it off: then nothing waits).
    // A step may turn the server on again while another thread turns it off;
    // the later call wins.
    bool Active() const { return active_.load(std::memory_order_acquire); }
    void SetActive(bool value);

    uint16_t DefaultPort() const { return defaultPort_; }
    void SetDefaultPort(uint16_t port) { defaultPort_ = port; }

    // Where to listen; empty means DefaultPort on every IPv4 address.
    std::vector<SocketBinding> Bindings;
    // Highest number of connections served at once (a thread each); 0 means no
    // limit. A connection beyond it is accepted and closed at once.
    std::size_t MaxConnections = 10000;
    // A connection whose peer has not taken a whole answer after this long is
    // closed. Read when the server starts listening.
    std::chrono::milliseconds SendTimeout{NetContext::DefaultSendTimeoutMs};

    // The ports actually listened on, in binding order (empty while inactive).
    std::vector<uint16_t> ListeningPorts() const;
    // Connections being served; a finished one is counted out once its
    // descriptor is closed.
    std::size_t ConnectionCount() const;

    // Called in the connection's thread before its first step and after its last.
    std::function<void(NetContext&)> OnConnect;
    std::function<void(NetContext&)> OnDisconnect;
    // A step (or OnConnect) threw; the connection is closed after this returns.
    std::function<void(NetContext&, const std::exception_ptr&)> OnException;

protected:
    // The per-connection step; true keeps the connection. The default is the
    // platform's own step: true while the connection is still connected.
    virtual bool ServeConnectionStep(NetContext& context);

    // Stops for good (for destructors): stops listening, ends every connection
    // thread, and no later SetActive(true) starts the server again.
    void StopServing();

private:
    struct Generation;
    struct Listener;
    struct Busy;
    struct Start;

    void stop(bool forGood);
    void endGeneration(Generation& generation); // under lock_
    bool startThread(const std::shared_ptr<Generation>& generation, Listener& listener);
    static void* threadMain(void* start);
    void acceptAndServe(const std::shared_ptr<Generation>& generation, Listener& listener);
    void refuseWaiting(Generation& generation, Listener& listener);
    void serveOne(Generation& generation, int fd, const void* peer);
    void runSteps(NetContext& context);
    void threadEnds();

    std::atomic<bool> active_{false};
    uint16_t defaultPort_ = 0;

    std::mutex activation_; // held while listeners open or close, never while connections end
    mutable std::mutex lock_; // guards everything below
    std::condition_variable drained_; // a connection or a thread has ended
    std::shared_ptr<Generation> current_; // the listeners while active
    bool closing_ = false;
    Busy* busy_ = nullptr;      // connections being served (a list)
    std::size_t live_ = 0;      // connections accepted, not yet closed
    std::size_t threads_ = 0;
    bool haveEnded_ = false;    // a thread that ended and is not yet joined
    pthread_t ended_{};
};

} // namespace modbus
