/*
 * Pseudo-terminal helpers for tests. PtyPair runs socat to join two ptys, reachable through links
 * in a temporary folder, and can freeze it with SIGSTOP so bytes stop flowing. PtyEnd opens one
 * link non-blocking and raw for direct reads and writes. SlowReader drains a link on its own
 * thread in paced chunks up to a byte limit, so a writer meets a slow or stalled peer.
 */
#include "support/PtyPair.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    a_ = dir_.filePath(QStringLiteral("ptyA"));
    b_ = dir_.filePath(QStringLiteral("ptyB"));
    const auto end = [](const QString& link) {
        return QStringLiteral("pty,raw,echo=0,link=") + link;
    };
    socat_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat_.start(QStringLiteral("socat"), {end(a_), end(b_)});
    if (!socat_.waitForStarted(10000)) {
        error_ = QStringLiteral("socat did not start: ") + socat_.errorString();
        return;
    }
    // Waits up to 10 seconds for both links, ending early if socat exits.
    const bool linked = waitUntil(
        [&] {
            return (QFileInfo::exists(a_) && QFileInfo::exists(b_))
                   || socat_.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(10));
    if (!linked || socat_.state() == QProcess::NotRunning) {
        error_ = QStringLiteral("socat made no pty pair");
        stop();
        return;
    }
    ok_ = true;
}

PtyPair::~PtyPair() { stop(); }

void PtyPair::stop()
{
    if (socat_.state() == QProcess::NotRunning)
        return;
    // A stopped process does not act on SIGTERM until continued, so a paused socat is resumed
    // first.
    resume();
    socat_.terminate();
    if (!socat_.waitForFinished(5000)) {
        socat_.kill();
        socat_.waitForFinished(5000);
    }
}

void PtyPair::pause()
{
    if (socat_.state() != QProcess::NotRunning && !paused_) {
        ::kill(pid_t(socat_.processId()), SIGSTOP);
        paused_ = true;
    }
}

void PtyPair::resume()
{
    if (socat_.state() != QProcess::NotRunning && paused_) {
        ::kill(pid_t(socat_.processId()), SIGCONT);
        paused_ = false;
    }
}

namespace {
// Opens a pty end without blocking, raw (no echo, no line editing); -1 when it cannot.
int openRaw(const QString& path, int access)
{
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal; O_NONBLOCK makes
    // reads and writes return EAGAIN instead of blocking.
    const int fd = ::open(path.toLocal8Bit().constData(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}
} // namespace

PtyEnd::PtyEnd(const QString& path) : fd_(openRaw(path, O_RDWR)) {}

PtyEnd::~PtyEnd() { close(); }

void PtyEnd::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PtyEnd::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (fd_ >= 0 && done < bytes.size()) {
        const auto n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN and EINTR mean retry; any other error fails, as does a closed descriptor, which
        // leaves done short.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        // Waits up to 10 ms for room, then runs Qt events so a reader in this thread's event loop
        // can drain the other end; gives up after 30 seconds.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
        QCoreApplication::processEvents();
    }
    return done == bytes.size();
}

QByteArray PtyEnd::readAvailable()
{
    QByteArray out;
    char buf[4096];
    while (fd_ >= 0) {
        const auto n = ::read(fd_, buf, sizeof buf);
        // 0, or -1 with EAGAIN on the non-blocking descriptor, ends the drain.
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyEnd::read(qsizetype n, std::chrono::milliseconds timeout)
{
    QByteArray out;
    // May return more than n bytes, or fewer when the timeout passes first.
    waitUntil(
        [&] {
            out += readAvailable();
            return out.size() >= n;
        },
        timeout);
    return out;
}

SlowReader::SlowReader(const QString& path, qsizetype chunk, std::chrono::microseconds pause,
                       qint64 limit)
    : fd_(openRaw(path, O_RDONLY))
{
    if (fd_ >= 0)
        thread_ = std::thread([=, this] { run(chunk, pause, limit); });
}

SlowReader::~SlowReader()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void SlowReader::run(qsizetype chunk, std::chrono::microseconds pause, qint64 limit)
{
    QByteArray buf(chunk, 0);
    while (!stop_) {
        // At the limit the thread stops reading but stays alive, so unread bytes stay queued for
        // the writer.
        if (count_ >= limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Never reads past the limit: with chunk 64, limit 100 and 80 already read, it asks for
        // 20.
        const auto want = std::min<qint64>(chunk, limit - count_);
        const auto n = ::read(fd_, buf.data(), size_t(want));
        if (n > 0) {
            {
                std::lock_guard lock(mutex_);
                bytes_.append(buf.constData(), n);
            }
            count_ += n;
            std::this_thread::sleep_for(pause);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break; // the other end is gone
        }
    }
}

QByteArray SlowReader::waitFor(qint64 n, std::chrono::milliseconds idle)
{
    // The quiet timer restarts whenever bytes arrive, so with idle 200 ms and bytes every 100 ms
    // it keeps waiting until n is reached.
    qint64 seen = count_;
    QDeadlineTimer quiet(idle);
    waitUntil(
        [&] {
            if (count_ != seen) {
                seen = count_;
                quiet.setRemainingTime(idle);
            }
            return count_ >= n || quiet.hasExpired();
        },
        std::chrono::hours(1));
    // A copy of everything read so far, possibly more than n.
    std::lock_guard lock(mutex_);
    return bytes_;
}
