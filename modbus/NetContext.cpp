// A connection as the server's steps see it: its input buffer, its waits and
// its writes.
#include "TcpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace modbus {

NetContext::NetContext(Accepted, int fd, std::string peerIP, uint16_t peerPort, int sendTimeoutMs)
    : fd_(fd), peerIP_(std::move(peerIP)), peerPort_(peerPort), served_(true), sendTimeoutMs_(sendTimeoutMs)
{
}

NetContext::NetContext(int connectedFd, std::string peerIP, uint16_t peerPort)
    : fd_(connectedFd), peerIP_(std::move(peerIP)), peerPort_(peerPort), sendTimeoutMs_(DefaultSendTimeoutMs),
      ownBuffer_(new uint8_t[InputCapacity])
{
    in_ = ownBuffer_.get();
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
    else
        inputSince_ = std::chrono::steady_clock::now();
}

std::vector<uint8_t> NetContext::TakeInput()
{
    std::vector<uint8_t> bytes(in_ + inBegin_, in_ + inEnd_);
    inBegin_ = inEnd_ = 0;
    return bytes;
}

void NetContext::attachBuffer(uint8_t* buffer, bool hangup)
{
    drained_ = false; // the server runs the steps because something came
    hangup_ = hangup;
    in_ = buffer;
    inBegin_ = 0;
    inEnd_ = parked_.size();
    if (inEnd_ > 0) {
        std::memcpy(in_, parked_.data(), inEnd_);
        parked_.clear();
    }
}

void NetContext::detachBuffer()
{
    parked_.assign(in_ + inBegin_, in_ + inEnd_);
    in_ = nullptr;
    inBegin_ = inEnd_ = 0;
}

bool NetContext::waitReady(short events, int timeoutMs)
{
    pollfd p{fd_, events, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR && !Closed());
    return n > 0;
}

void NetContext::received(std::size_t n)
{
    if (InputSize() == 0)
        inputSince_ = std::chrono::steady_clock::now();
    inEnd_ += n;
    deferred_ = false;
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

    // Take what is there; only when nothing is, wait (or leave the wait to the
    // server). A stop shuts the socket down (Close), which ends a wait at once.
    for (bool waited = false;; waited = true) {
        // The socket was found empty since the server last woke us: leave the
        // wait to the server without asking again (a receive that only says
        // EAGAIN is a system call per request).
        if (drained_ && !waited && timeoutMs != 0 && !stepWaited_) {
            deferred_ = stepWaited_ = true;
            deferredMs_ = timeoutMs;
            return false;
        }
        const std::size_t room = InputCapacity - inEnd_;
        ssize_t n;
        do
            n = ::recv(fd_, in_ + inEnd_, room, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR && !Closed());
        if (Closed())
            return false;
        if (n > 0) {
            drained_ = served_ && !hangup_ && std::size_t(n) < room;
            received(std::size_t(n));
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // End of input, or a broken connection: nothing more will arrive.
            inputEnded_ = true;
            return false;
        }
        if (timeoutMs == 0 || waited)
            return false;
        if (served_ && !stepWaited_) {
            deferred_ = stepWaited_ = true;
            deferredMs_ = timeoutMs;
            return false;
        }
        if (!waitReady(POLLIN, timeoutMs))
            return false;
    }
}

void NetContext::Write(const uint8_t* data, std::size_t size)
{
    if (Closed())
        throw NetError("Not connected");
    // Most writes go out whole at the first call; a peer that takes them only in
    // driblets still gets no more than the send time-out for the whole write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    while (size > 0) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EPIPE;
        if (err == EINTR && !Closed())
            continue;
        if ((err == EAGAIN || err == EWOULDBLOCK) && !Closed()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left > 0) {
                waitReady(POLLOUT, int(std::min<long long>(left, INT_MAX)));
                continue;
            }
            Close();
            throw NetError("Connection closed: the peer takes no data");
        }
        Close();
        throw NetError(std::string("send: ") + std::strerror(err));
    }
}

} // namespace modbus
