// Our platform TCP server: listens on its bindings (or on DefaultPort on every
// IPv4 address), serves each accepted connection in a thread of its own, and in
// that thread calls the per-connection step again and again while it returns
// true. A step that throws closes its connection; the exception goes to
// OnException and never further, so no connection can end the process.
//
// Derived classes override ServeConnectionStep. Because a connection thread may be
// inside that override at any moment, a derived destructor must call
// StopServing() before its own members go away; ~TcpServer calls it too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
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

struct WakeSignal;

// One accepted connection: its socket (blocking; sends never block), its input
// buffer and the peer's address.
// Used only by the connection's own thread (Close and the server's stop are the
// exceptions; both are safe from any thread).
class NetContext {
public:
    static constexpr std::size_t InputCapacity = 16384;

    // Wraps a connected stream socket that no server accepted (a socket pair, a
    // connection made elsewhere); takes ownership of the descriptor.
    explicit NetContext(int connectedFd, std::string peerIP = {}, uint16_t peerPort = 0);
    NetContext(const NetContext&) = delete;
    NetContext& operator=(const NetContext&) = delete;
    ~NetContext();

    // Waits up to timeoutMs (0: do not wait) for input and moves what arrived into
    // the input buffer. Returns true when new bytes were added. Returns at once
    // when the connection is closed, the peer has ended its side, or the buffer
    // is full.
    bool WaitForInput(int timeoutMs);
    std::size_t InputSize() const { return inEnd_ - inBegin_; }
    // The buffered input, oldest byte first, without taking it.
    std::span<const uint8_t> PeekInput() const;
    // Removes the first n buffered bytes (n <= InputSize()).
    void ConsumeInput(std::size_t n);
    // Removes and returns every buffered byte.
    std::vector<uint8_t> TakeInput();

    // Sends all bytes or throws NetError (the connection is then closed).
    void Write(const uint8_t* data, std::size_t size);
    void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

    // Closes the connection; its thread ends after the current step.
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
    NetContext(int fd, std::string peerIP, uint16_t peerPort, std::shared_ptr<WakeSignal> wake);
    void closeSocket();

    int fd_;
    std::string peerIP_;
    uint16_t peerPort_;
    std::shared_ptr<WakeSignal> wake_;
    std::unique_ptr<uint8_t[]> in_; // InputCapacity bytes, not zeroed
    std::size_t inBegin_ = 0;
    std::size_t inEnd_ = 0;
    bool inputEnded_ = false;
    int receiveTimeoutMs_ = 0; // the socket's receive time-out as last set
    std::atomic<bool> closed_{false};
    std::mutex closeLock_;
};

class TcpServer {
public:
    TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    // Stops listening and ends every connection thread before it returns.
    virtual ~TcpServer();

    // True while listening. Setting it true opens the listeners (throws NetError
    // when an address cannot be bound, and stays inactive); setting it false
    // stops listening, closes every connection and waits for their threads
    // (except the calling thread, when a connection's own step turns it off).
    bool Active() const { return active_.load(std::memory_order_acquire); }
    void SetActive(bool value);

    uint16_t DefaultPort() const { return defaultPort_; }
    void SetDefaultPort(uint16_t port) { defaultPort_ = port; }

    // Where to listen; empty means DefaultPort on every IPv4 address.
    std::vector<SocketBinding> Bindings;
    // Highest number of connections served at once; 0 means no limit. A
    // connection beyond it is accepted and closed at once.
    std::size_t MaxConnections = 0;

    // The ports actually listened on, in binding order (empty while inactive).
    std::vector<uint16_t> ListeningPorts() const;
    // Connections whose threads are still running.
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

    // Stops listening and ends every connection thread; safe to call again.
    void StopServing();

private:
    struct Connection;
    struct Listener;

    void acceptLoop(std::shared_ptr<WakeSignal> wake);
    void runConnection(Connection& connection);
    void reapFinished(bool all);

    std::atomic<bool> active_{false};
    uint16_t defaultPort_ = 0;

    mutable std::mutex lock_;           // guards everything below
    std::mutex activation_;             // one SetActive at a time
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::shared_ptr<WakeSignal> wake_;
    std::thread acceptThread_;
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace modbus
