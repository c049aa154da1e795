#include "TcpServer.h"

#include <asio.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

namespace modbus {

namespace {

// The server whose connection step runs on this thread, if any: lets a step
// that turns its own server off skip joining itself.
thread_local const TcpServer* servingServer = nullptr;

std::string errnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

} // namespace

// A pipe that becomes readable, and stays so, once the server stops: every
// connection thread polls it beside its socket, so a stop wakes them all.
struct WakeSignal {
    int fds[2] = {-1, -1};
    WakeSignal()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw NetError(errnoText("pipe", errno));
    }
    ~WakeSignal()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void Signal()
    {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(fds[1], &b, 1);
    }
    int ReadFd() const { return fds[0]; }
};

// ---------------------------------------------------------------------------
// NetContext

NetContext::NetContext(int fd, std::string peerIP, uint16_t peerPort, std::shared_ptr<WakeSignal> wake)
    : fd_(fd), peerIP_(std::move(peerIP)), peerPort_(peerPort), wake_(std::move(wake)), in_(new uint8_t[InputCapacity])
{
}

namespace {
// Sockets that no server accepted are not woken by a server's stop.
std::shared_ptr<WakeSignal> neverSignalled()
{
    static const auto wake = std::make_shared<WakeSignal>();
    return wake;
}
} // namespace

NetContext::NetContext(int connectedFd, std::string peerIP, uint16_t peerPort)
    : NetContext(connectedFd, std::move(peerIP), peerPort, neverSignalled())
{
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

NetContext::~NetContext()
{
    Close();
    ::close(fd_);
}

void NetContext::Close()
{
    std::lock_guard guard(closeLock_);
    if (closed_.exchange(true))
        return;
    // shutdown (not close) so that a thread polling the descriptor wakes up and
    // the number cannot be reused before that thread is done with it.
    ::shutdown(fd_, SHUT_RDWR);
}

bool NetContext::Connected() const
{
    return !Closed() && !(inputEnded_ && InputSize() == 0);
}

std::span<const uint8_t> NetContext::PeekInput() const
{
    return {in_.get() + inBegin_, InputSize()};
}

void NetContext::ConsumeInput(std::size_t n)
{
    inBegin_ += std::min(n, InputSize());
    if (inBegin_ == inEnd_)
        inBegin_ = inEnd_ = 0;
}

std::vector<uint8_t> NetContext::TakeInput()
{
    std::vector<uint8_t> bytes(in_.get() + inBegin_, in_.get() + inEnd_);
    inBegin_ = inEnd_ = 0;
    return bytes;
}

bool NetContext::WaitForInput(int timeoutMs)
{
    if (Closed() || inputEnded_)
        return false;
    if (inBegin_ > 0 && inEnd_ == InputCapacity) {
        std::memmove(in_.get(), in_.get() + inBegin_, InputSize());
        inEnd_ -= inBegin_;
        inBegin_ = 0;
    }
    if (inEnd_ == InputCapacity)
        return false;

    // One blocking receive with the socket's own time-out, not a poll and a
    // receive: a served request then costs two system calls, this and the send.
    // A stop shuts the socket down (Close), which ends the wait at once.
    int flags = 0;
    if (timeoutMs <= 0) {
        flags = MSG_DONTWAIT;
    } else if (timeoutMs != receiveTimeoutMs_) {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        receiveTimeoutMs_ = timeoutMs;
    }
    ssize_t n;
    do
        n = ::recv(fd_, in_.get() + inEnd_, InputCapacity - inEnd_, flags);
    while (n < 0 && errno == EINTR && !Closed());
    if (Closed())
        return false;
    if (n > 0) {
        inEnd_ += static_cast<std::size_t>(n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    // End of input, or a broken connection: nothing more will arrive.
    inputEnded_ = true;
    return false;
}

void NetContext::Write(const uint8_t* data, std::size_t size)
{
    if (Closed())
        throw NetError("Not connected");
    while (size > 0) {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_->ReadFd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                const int err = errno;
                Close();
                throw NetError(errnoText("poll", err));
            }
            if (fds[1].revents) {
                Close();
                throw NetError("Connection closed: server stopping");
            }
            continue;
        }
        const int err = n < 0 ? errno : EPIPE;
        Close();
        throw NetError(errnoText("send", err));
    }
}

// ---------------------------------------------------------------------------
// TcpServer

struct TcpServer::Listener {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

struct TcpServer::Connection {
    std::unique_ptr<NetContext> context;
    std::thread thread;
    std::atomic<bool> finished{false};
};

TcpServer::TcpServer() = default;

TcpServer::~TcpServer()
{
    StopServing();
    // Only a connection that destroys its own server is left; it cannot be
    // joined from its own thread.
    for (auto& c : connections_)
        if (c->thread.joinable())
            c->thread.detach();
}

bool TcpServer::ServeConnectionStep(NetContext& context)
{
    return context.Connected();
}

std::vector<uint16_t> TcpServer::ListeningPorts() const
{
    std::lock_guard guard(lock_);
    std::vector<uint16_t> ports;
    for (const auto& l : listeners_) {
        asio::error_code ec;
        auto ep = l->acceptor.local_endpoint(ec);
        ports.push_back(ec ? 0 : ep.port());
    }
    return ports;
}

std::size_t TcpServer::ConnectionCount() const
{
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& c : connections_)
        n += c->finished ? 0 : 1;
    return n;
}

void TcpServer::SetActive(bool value)
{
    if (!value) {
        StopServing();
        return;
    }
    std::lock_guard act(activation_);
    if (Active())
        return;

    std::vector<SocketBinding> bindings = Bindings;
    if (bindings.empty())
        bindings.push_back({"0.0.0.0", defaultPort_});

    std::vector<std::unique_ptr<Listener>> listeners;
    for (const auto& b : bindings) {
        auto l = std::make_unique<Listener>();
        try {
            asio::ip::tcp::endpoint ep(asio::ip::make_address(b.IP), b.Port);
            l->acceptor.open(ep.protocol());
            l->acceptor.set_option(asio::socket_base::reuse_address(true));
            l->acceptor.bind(ep);
            l->acceptor.listen(asio::socket_base::max_listen_connections);
            l->acceptor.non_blocking(true); // accept reports would_block instead of waiting
        } catch (const std::exception& e) {
            throw NetError("Could not bind socket " + b.IP + ":" + std::to_string(b.Port) + ": " + e.what());
        }
        listeners.push_back(std::move(l));
    }
    auto wake = std::make_shared<WakeSignal>();

    reapFinished(false);
    {
        std::lock_guard guard(lock_);
        listeners_ = std::move(listeners);
        wake_ = wake;
    }
    active_.store(true, std::memory_order_release);
    acceptThread_ = std::thread([this, wake] { acceptLoop(wake); });
}

void TcpServer::StopServing()
{
    std::unique_lock act(activation_, std::defer_lock);
    if (servingServer == this) {
        // A step of ours turns the server off. When another thread is already
        // starting or stopping it, that thread will end this connection too.
        if (!act.try_lock())
            return;
    } else {
        act.lock();
    }

    active_.store(false, std::memory_order_release);
    std::shared_ptr<WakeSignal> wake;
    {
        std::lock_guard guard(lock_);
        wake = wake_;
    }
    if (wake)
        wake->Signal();
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        std::lock_guard guard(lock_);
        listeners_.clear();
        wake_.reset();
    }
    // The accept thread is gone, so no connection is added from here on.
    {
        std::lock_guard guard(lock_);
        for (auto& c : connections_)
            c->context->Close();
    }
    reapFinished(true);
}

void TcpServer::reapFinished(bool all)
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            const bool self = (*it)->thread.get_id() == std::this_thread::get_id();
            if (!self && (all || (*it)->finished)) {
                auto next = std::next(it);
                done.splice(done.end(), connections_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done)
        if (c->thread.joinable())
            c->thread.join();
}

void TcpServer::acceptLoop(std::shared_ptr<WakeSignal> wake)
{
    std::vector<pollfd> fds;
    {
        std::lock_guard guard(lock_);
        for (auto& l : listeners_)
            fds.push_back({l->acceptor.native_handle(), POLLIN, 0});
    }
    fds.push_back({wake->ReadFd(), POLLIN, 0});

    for (;;) {
        // Wake once a second even when idle, to join the threads of ended connections.
        int ready = ::poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds.back().revents)
            return;
        reapFinished(false);
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            for (;;) {
                asio::error_code ec;
                asio::ip::tcp::socket socket = listeners_[i]->acceptor.accept(ec);
                if (ec)
                    break; // would block, or a connection that went away meanwhile
                if (MaxConnections != 0 && ConnectionCount() >= MaxConnections)
                    continue; // closed as the socket goes out of scope
                try {
                    socket.set_option(asio::ip::tcp::no_delay(true), ec);
                    auto peer = socket.remote_endpoint(ec);
                    std::string ip = ec ? std::string() : peer.address().to_string();
                    uint16_t port = ec ? 0 : peer.port();
                    auto connection = std::make_unique<Connection>();
                    const int fd = socket.release();
                    // Waits block with a time-out of their own; the listener's
                    // non-blocking mode must not carry over.
                    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK))
                        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                    connection->context.reset(new NetContext(fd, std::move(ip), port, wake));
                    Connection& ref = *connection;
                    std::lock_guard guard(lock_);
                    connections_.push_back(std::move(connection));
                    try {
                        ref.thread = std::thread([this, &ref] { runConnection(ref); });
                    } catch (...) {
                        connections_.pop_back(); // no thread: the context closes its socket
                    }
                } catch (...) {
                    // Out of memory or descriptors for this one connection; keep serving.
                }
            }
        }
    }
}

void TcpServer::runConnection(Connection& connection)
{
    servingServer = this;
    NetContext& context = *connection.context;
    try {
        if (OnConnect)
            OnConnect(context);
        while (!context.Closed()) {
            if (!ServeConnectionStep(context) || !context.Connected())
                break;
        }
    } catch (...) {
        if (OnException) {
            try {
                OnException(context, std::current_exception());
            } catch (...) {
            }
        }
    }
    context.Close();
    if (OnDisconnect) {
        try {
            OnDisconnect(context);
        } catch (...) {
        }
    }
    servingServer = nullptr;
    connection.finished.store(true, std::memory_order_release);
}

} // namespace modbus
