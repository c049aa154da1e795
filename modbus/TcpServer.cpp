#include "TcpServer.h"

#include <asio.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace modbus {

namespace {

// The server whose connection step runs on this thread, if any: such a thread
// never waits for connections to end when it stops its server.
thread_local const TcpServer* servingServer = nullptr;

// Threads kept waiting in accept() on one listener once their connection is done.
constexpr std::size_t MaxIdleThreads = 32;
// Out of descriptors or threads: accept nothing for this long.
constexpr int BackOffMs = 50;

std::string errnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

timeval toTimeval(int ms)
{
    return {ms / 1000, (ms % 1000) * 1000};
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

} // namespace

// ---------------------------------------------------------------------------
// NetContext

NetContext::NetContext(Accepted, int fd, std::string peerIP, uint16_t peerPort, int sendTimeoutMs)
    : fd_(fd), peerIP_(std::move(peerIP)), peerPort_(peerPort), sendTimeoutMs_(sendTimeoutMs)
{
}

NetContext::NetContext(int connectedFd, std::string peerIP, uint16_t peerPort)
    : NetContext(Accepted{}, connectedFd, std::move(peerIP), peerPort, DefaultSendTimeoutMs)
{
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    const timeval tv = toTimeval(DefaultSendTimeoutMs);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const timeval none{};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

NetContext::~NetContext()
{
    Close();
    ::close(fd_);
}

void NetContext::Close()
{
    // shutdown (not close) so that a thread waiting on the descriptor wakes up and
    // the number cannot be reused before that thread is done with it.
    if (!closed_.exchange(true))
        ::shutdown(fd_, SHUT_RDWR);
}

bool NetContext::Connected() const
{
    return !Closed() && !(inputEnded_ && InputSize() == 0);
}

std::span<const uint8_t> NetContext::PeekInput() const
{
    return {in_ + inBegin_, InputSize()};
}

void NetContext::ConsumeInput(std::size_t n)
{
    inBegin_ += std::min(n, InputSize());
    if (inBegin_ == inEnd_)
        inBegin_ = inEnd_ = 0;
}

std::vector<uint8_t> NetContext::TakeInput()
{
    std::vector<uint8_t> bytes(in_ + inBegin_, in_ + inEnd_);
    inBegin_ = inEnd_ = 0;
    return bytes;
}

bool NetContext::WaitForInput(int timeoutMs)
{
    if (Closed() || inputEnded_)
        return false;
    if (inBegin_ > 0 && inEnd_ == InputCapacity) {
        std::memmove(in_, in_ + inBegin_, InputSize());
        inEnd_ -= inBegin_;
        inBegin_ = 0;
    }
    if (inEnd_ == InputCapacity)
        return false;

    // One blocking receive with the socket's own time-out, not a poll and a
    // receive: a served request then costs two system calls, this and the send.
    // A stop shuts the socket down (Close), which ends the wait at once.
    int flags = 0;
    if (timeoutMs == 0) {
        flags = MSG_DONTWAIT;
    } else if (std::max(timeoutMs, 0) != receiveTimeoutMs_) {
        const timeval tv = toTimeval(std::max(timeoutMs, 0));
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        receiveTimeoutMs_ = std::max(timeoutMs, 0);
    }
    ssize_t n;
    do
        n = ::recv(fd_, in_ + inEnd_, InputCapacity - inEnd_, flags);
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
    // A blocking send bounded by the socket's send time-out. Most writes go out
    // whole at the first call; a peer that takes them only in driblets still
    // gets no more than the time-out for the whole write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    int setMs = sendTimeoutMs_;
    for (;;) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        int err = n < 0 ? errno : 0;
        if (size > 0 && (n > 0 || (err == EINTR && !Closed()))) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left > 0) {
                setMs = int(left);
                const timeval tv = toTimeval(setMs);
                ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                continue;
            }
            err = EAGAIN;
        }
        if (setMs != sendTimeoutMs_ && !Closed()) {
            const timeval tv = toTimeval(sendTimeoutMs_);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
        if (size == 0)
            return;
        if (n == 0)
            err = EPIPE;
        Close();
        if (err == EAGAIN || err == EWOULDBLOCK)
            throw NetError("Connection closed: the peer takes no data");
        throw NetError(errnoText("send", err));
    }
}

// ---------------------------------------------------------------------------
// TcpServer

namespace {

// An event descriptor that becomes readable, and stays so, once the server stops.
struct WakeSignal {
    int fd;
    WakeSignal() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (fd < 0)
            throw NetError(errnoText("eventfd", errno));
    }
    ~WakeSignal() { ::close(fd); }
    WakeSignal(const WakeSignal&) = delete;
    void Signal()
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    // Waits up to ms; true when the signal came.
    bool Wait(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
};

} // namespace

struct TcpServer::Listener {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::size_t accepting = 0; // threads waiting in accept() on it (under lock_)
    int Fd() { return acceptor.native_handle(); }
};

// One period of listening: from SetActive(true) to the stop that ends it. Its
// listeners close when the last thread that may accept on them has let go.
struct TcpServer::Generation {
    std::vector<std::unique_ptr<Listener>> listeners;
    WakeSignal stopped_signal; // ends back-off waits
    // Kept free so that, out of descriptors, a waiting connection can still be
    // accepted and closed instead of being left hanging.
    std::mutex reserveLock;
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int sendTimeoutMs = NetContext::DefaultSendTimeoutMs; // as set on the listeners
    std::size_t live = 0; // its connections not yet closed (under lock_)
    bool stopped = false; // (under lock_)
    ~Generation()
    {
        if (reserve >= 0)
            ::close(reserve);
    }
};

// A connection being served; lives on its thread's stack.
struct TcpServer::Busy {
    NetContext* context;
    Generation* generation;
    Busy* prev = nullptr;
    Busy* next = nullptr;
};

// What a new thread needs: where to accept.
struct TcpServer::Start {
    TcpServer* server;
    std::shared_ptr<Generation> generation;
    Listener* listener;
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
            auto ep = l->acceptor.local_endpoint(ec);
            ports.push_back(ec ? 0 : ep.port());
        }
    }
    return ports;
}

std::size_t TcpServer::ConnectionCount() const
{
    std::lock_guard guard(lock_);
    return live_;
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
    const int sendMs = int(std::clamp<long long>(SendTimeout.count(), 1, 24LL * 3600 * 1000));
    generation->sendTimeoutMs = sendMs;
    for (const auto& b : bindings) {
        auto l = std::make_unique<Listener>();
        try {
            asio::ip::tcp::endpoint ep(asio::ip::make_address(b.IP), b.Port);
            l->acceptor.open(ep.protocol());
            l->acceptor.set_option(asio::socket_base::reuse_address(true));
            // Accepted sockets inherit these: no system call per connection.
            l->acceptor.set_option(asio::ip::tcp::no_delay(true));
            const timeval tv = toTimeval(sendMs);
            ::setsockopt(l->Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            l->acceptor.bind(ep);
            l->acceptor.listen(asio::socket_base::max_listen_connections);
        } catch (const std::exception& e) {
            throw NetError("Could not bind socket " + b.IP + ":" + std::to_string(b.Port) + ": " + e.what());
        }
        generation->listeners.push_back(std::move(l));
    }
    std::unique_lock guard(lock_);
    current_ = generation;
    active_.store(true, std::memory_order_release);
    for (auto& l : generation->listeners) {
        ++l->accepting;
        ++threads_;
        guard.unlock();
        const bool started = startThread(generation, *l);
        guard.lock();
        if (!started) {
            --l->accepting;
            --threads_;
            current_.reset();
            endGeneration(*generation);
            throw NetError("Could not start a connection thread");
        }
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
        if (generation)
            endGeneration(*generation);
        for (Busy* b = busy_; b; b = b->next)
            if (b->generation->stopped)
                b->context->Close();
    }
    // A connection's own step cannot wait for its own thread, nor for others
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

void TcpServer::endGeneration(Generation& g)
{
    active_.store(false, std::memory_order_release);
    g.stopped = true;
    g.stopped_signal.Signal();
    // Ends every accept() in progress or to come on its listeners, and frees the ports.
    for (auto& l : g.listeners)
        ::shutdown(l->Fd(), SHUT_RDWR);
}

bool TcpServer::startThread(const std::shared_ptr<Generation>& generation, Listener& listener)
{
    auto* start = new (std::nothrow) Start{this, generation, &listener};
    if (!start)
        return false;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, ConnectionStackSize);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, &TcpServer::threadMain, start);
    ::pthread_attr_destroy(&attr);
    if (rc != 0)
        delete start;
    return rc == 0;
}

void* TcpServer::threadMain(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    TcpServer& server = *start->server;
    servingServer = &server;
    {
        const std::shared_ptr<Generation> generation = std::move(start->generation);
        Listener& listener = *start->listener;
        start.reset();
        server.acceptAndServe(generation, listener);
    }
    server.threadEnds();
    return nullptr;
}

// Runs with this thread counted in listener.accepting; returns uncounted.
void TcpServer::acceptAndServe(const std::shared_ptr<Generation>& generation, Listener& listener)
{
    Generation& g = *generation;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        const int err = errno;
        std::unique_lock guard(lock_);
        if (g.stopped) {
            --listener.accepting;
            guard.unlock();
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            guard.unlock();
            if (err == EINTR || err == ECONNABORTED)
                continue; // that one connection went away meanwhile
            // Out of descriptors (or another failure): refuse what waits rather
            // than leave it hanging, and wait a little before accepting again.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                refuseWaiting(g, listener);
            g.stopped_signal.Wait(BackOffMs);
            continue;
        }
        if (MaxConnections != 0 && live_ >= MaxConnections) {
            guard.unlock();
            ::close(fd);
            continue;
        }
        // This thread serves the connection; another one takes over accepting.
        --listener.accepting;
        ++live_;
        ++g.live;
        if (listener.accepting == 0) {
            ++listener.accepting;
            ++threads_;
            guard.unlock();
            if (!startThread(generation, listener)) {
                // No thread to accept meanwhile: refuse this connection and
                // go on accepting here.
                ::close(fd);
                guard.lock();
                --threads_;
                --live_;
                --g.live;
                drained_.notify_all();
                guard.unlock();
                g.stopped_signal.Wait(BackOffMs);
                continue;
            }
        } else {
            guard.unlock();
        }
        serveOne(g, fd, &peer);
        guard.lock();
        if (g.stopped || listener.accepting >= MaxIdleThreads)
            return;
        ++listener.accepting;
    }
}

void TcpServer::refuseWaiting(Generation& g, Listener& listener)
{
    std::lock_guard guard(g.reserveLock);
    for (;;) {
        pollfd waiting{listener.Fd(), POLLIN, 0};
        if (g.reserve < 0 || ::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN))
            return;
        ::close(g.reserve);
        const int refused = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0)
            ::close(refused);
        g.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (refused < 0)
            return;
    }
}

void TcpServer::serveOne(Generation& g, int fd, const void* peer)
{
    {
        uint16_t port = 0;
        std::string ip = addressText(*static_cast<const sockaddr_storage*>(peer), port);
        NetContext context(NetContext::Accepted{}, fd, std::move(ip), port, g.sendTimeoutMs);
        Busy busy{&context, &g};
        {
            std::lock_guard guard(lock_);
            busy.next = busy_;
            if (busy_)
                busy_->prev = &busy;
            busy_ = &busy;
            if (g.stopped)
                context.Close();
        }
        runSteps(context);
        std::lock_guard guard(lock_);
        (busy.prev ? busy.prev->next : busy_) = busy.next;
        if (busy.next)
            busy.next->prev = busy.prev;
    } // the descriptor is closed here, before the connection is counted out
    std::lock_guard guard(lock_);
    --live_;
    if (--g.live == 0)
        drained_.notify_all();
}

void TcpServer::runSteps(NetContext& context)
{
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
    // Closed from here on; the descriptor itself closes with the context (no
    // shutdown needed: nothing else waits on it).
    context.closed_.store(true);
    if (OnDisconnect) {
        try {
            OnDisconnect(context);
        } catch (...) {
        }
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
