#include "TcpClient.h"

#include <asio.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace modbus {

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// Resolves host within timeoutMs (0: as long as the system takes). The system
// lookup cannot be stopped, so a bounded one runs on a thread of its own: a
// name server that never answers then holds that thread, not the caller, and
// what it finds in the end is dropped.
Endpoints lookUp(const std::string& host, uint16_t port, int timeoutMs)
{
    struct Lookup {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        asio::error_code ec;
        Endpoints found;
    };
    auto lookup = std::make_shared<Lookup>();
    auto run = [lookup, host, port] {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::error_code ec;
        Endpoints found;
        for (const auto& e : resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec))
            found.push_back(e.endpoint());
        std::lock_guard lock(lookup->m);
        lookup->ec = ec;
        lookup->found = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    };
    std::unique_lock lock(lookup->m, std::defer_lock);
    if (timeoutMs <= 0) {
        run();
        lock.lock();
    } else {
        std::thread(run).detach();
        lock.lock();
        if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; }))
            throw TcpError("Host lookup timed out: " + host);
    }
    if (lookup->ec || lookup->found.empty())
        throw TcpError("Host not found: " + host + (lookup->ec ? " (" + lookup->ec.message() + ")" : std::string()));
    return std::move(lookup->found);
}

} // namespace

struct TcpClient::Impl {
    asio::io_context io;
    asio::ip::tcp::socket socket {io};
};

TcpClient::TcpClient() : d_(std::make_unique<Impl>()) { }

TcpClient::~TcpClient() = default;

bool TcpClient::Connected() const
{
    return testPeer_ ? testPeerOpen_ : d_->socket.is_open();
}

void TcpClient::SetTestPeer(TestPeer* peer)
{
    Disconnect();
    testPeer_ = peer;
}

void TcpClient::Disconnect()
{
    asio::error_code ec;
    if (d_->socket.is_open()) {
        d_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        d_->socket.close(ec);
    }
    testPeerOpen_ = false;
    input_.clear();
    inputHead_ = 0;
    peerClosed_ = false;
}

void TcpClient::OpenConnection()
{
    Disconnect();
    if (testPeer_) {
        testPeerOpen_ = true;
        return;
    }
    if (Host.empty())
        throw TcpError("No host given to connect to");
    const std::string where = Host + ":" + std::to_string(Port);

    asio::error_code ec;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    const auto address = asio::ip::make_address(Host, ec);
    if (!ec)
        endpoints.emplace_back(address, Port);
    else
        endpoints = lookUp(Host, Port, ConnectTimeout);

    asio::error_code result = asio::error::would_block;
    if (ConnectTimeout <= 0) {
        // No limit of our own: a plain blocking connect, tried on every address.
        asio::connect(d_->socket, endpoints, result);
    } else {
        // An asynchronous connect bounded by run_for gives the time-out.
        d_->io.restart();
        asio::async_connect(d_->socket, endpoints,
                            [&](const asio::error_code& e, const asio::ip::tcp::endpoint&) { result = e; });
        d_->io.run_for(std::chrono::milliseconds(ConnectTimeout));
        if (result == asio::error::would_block) {
            // Still pending: cancel it and let the handler run before we leave.
            d_->socket.close(ec);
            d_->io.restart();
            d_->io.run();
            d_->socket.close(ec);
            throw TcpError("Connection timed out: " + where);
        }
    }
    if (result) {
        d_->socket.close(ec);
        if (result == asio::error::connection_refused)
            throw TcpError("Connection refused: " + where);
        if (result == asio::error::timed_out)
            throw TcpError("Connection timed out: " + where);
        throw TcpError("Cannot connect to " + where + ": " + result.message());
    }
    // Small request/answer frames: do not let Nagle hold them back.
    d_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

void TcpClient::failConnection(const std::string& what)
{
    // Close the socket but keep what was received before the failure: the
    // caller may still take it.
    asio::error_code ec;
    d_->socket.close(ec);
    testPeerOpen_ = false;
    peerClosed_ = true;
    throw TcpError(what);
}

void TcpClient::compactInput()
{
    if (inputHead_ > 0 && inputHead_ == input_.size()) {
        input_.clear();
        inputHead_ = 0;
    }
}

void TcpClient::readAvailable()
{
    // The caller saw the socket readable, so this read does not block; with
    // nothing to read it reports end of stream (or an error).
    compactInput();
    uint8_t chunk[4096];
    asio::error_code ec;
    const std::size_t n = d_->socket.read_some(asio::buffer(chunk), ec);
    input_.insert(input_.end(), chunk, chunk + n);
    if (ec == asio::error::eof) {
        peerClosed_ = true;
        return;
    }
    if (ec)
        failConnection("Connection lost: " + ec.message());
}

bool TcpClient::WaitForInput(int timeoutMs)
{
    if (!Connected())
        throw TcpError("Not connected");
    if (peerClosed_)
        return false;
    if (testPeer_) {
        compactInput();
        const std::size_t before = InputBufferCount();
        if (testPeer_->Receive(input_, timeoutMs) == TestPeer::Arrival::Closed)
            peerClosed_ = true;
        return InputBufferCount() > before;
    }
    auto fd = d_->socket.native_handle();
#ifdef _WIN32
    WSAPOLLFD p {fd, POLLRDNORM, 0};
    int r = WSAPoll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
#else
    pollfd p {fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
#endif
    if (r < 0)
        failConnection("Connection lost: waiting for input failed");
    if (r == 0)
        return false;
    const std::size_t before = InputBufferCount();
    readAvailable();
    return InputBufferCount() > before;
}

void TcpClient::CheckForDisconnect()
{
    if (!Connected())
        throw TcpError("Not connected");
    WaitForInput(0);
    if (peerClosed_ && InputBufferCount() == 0)
        failConnection("Connection closed by peer");
}

void TcpClient::WriteBytes(std::span<const uint8_t> bytes)
{
    if (!Connected())
        throw TcpError("Not connected");
    if (testPeer_) {
        testPeer_->Sent(bytes);
        return;
    }
    asio::error_code ec;
    asio::write(d_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec)
        failConnection("Connection lost: " + ec.message());
}

std::vector<uint8_t> TcpClient::TakeBytes(std::size_t count)
{
    count = std::min(count, InputBufferCount());
    std::vector<uint8_t> out(input_.begin() + static_cast<std::ptrdiff_t>(inputHead_),
                             input_.begin() + static_cast<std::ptrdiff_t>(inputHead_ + count));
    inputHead_ += count;
    if (inputHead_ == input_.size()) {
        input_.clear();
        inputHead_ = 0;
    }
    return out;
}

std::size_t TcpClient::TakeBytes(uint8_t* dest, std::size_t count)
{
    count = std::min(count, InputBufferCount());
    std::copy_n(input_.data() + inputHead_, count, dest);
    inputHead_ += count;
    if (inputHead_ == input_.size()) {
        input_.clear();
        inputHead_ = 0;
    }
    return count;
}

void TcpClient::DiscardInput()
{
    input_.clear();
    inputHead_ = 0;
    // Drain what is already waiting in the socket (bounded, should a peer
    // keep streaming).
    for (int i = 0; i < 1024 && Connected() && !peerClosed_ && WaitForInput(0); ++i) {
        input_.clear();
        inputHead_ = 0;
    }
    input_.clear();
    inputHead_ = 0;
}

} // namespace modbus
