#pragma once
// A pair of connected pseudo-terminals made by socat, for tests that need a
// real serial device: what is written to one end is read at the other.
//
//   PtyPair pty;                       // starts socat, waits for both links
//   ASSERT_TRUE(pty.ok()) << pty.error();
//   port.setDevice(pty.a());           // the port under test opens one end
//   PtyEnd peer(pty.b());              // the test plays the device on the other
//
// Each pair lives in its own temporary folder, so tests can run in parallel.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    // Paths of the two ends (symbolic links to /dev/pts/N).
    QString a() const { return a_; }
    QString b() const { return b_; }

    // Stops socat: both ends lose their peer.
    void stop();
    // Freezes socat (SIGSTOP): nothing more passes from end to end, so what
    // is written fills the ends' buffers. resume() lets it go on.
    void pause();
    void resume();

private:
    QTemporaryDir dir_;
    QProcess socat_;
    QString a_, b_, error_;
    bool ok_ = false;
    bool paused_ = false;
};

// One end opened raw with plain POSIX calls, as the test's device.
class PtyEnd
{
public:
    explicit PtyEnd(const QString& path);
    ~PtyEnd();
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes every byte (waits while the pty is full).
    bool write(const QByteArray& bytes);
    // Reads until n bytes came or the time-out passed; gives what came.
    // While it waits it lets the Qt event loop run, so a port under test in
    // the same thread keeps working.
    QByteArray read(qsizetype n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything waiting now, without waiting.
    QByteArray readAvailable();
    void close();

private:
    int fd_ = -1;
};

// A device slower than the line: reads one end on a thread of its own, at
// most `chunk` bytes and then a `pause`, and stops taking bytes once it has
// `limit` of them (the buffers between the ends then fill up).
class SlowReader
{
public:
    SlowReader(const QString& path, qsizetype chunk, std::chrono::microseconds pause,
               qint64 limit = std::numeric_limits<qint64>::max());
    ~SlowReader();
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    bool ok() const { return fd_ >= 0; }
    qint64 count() const { return count_; }
    // Runs the Qt event loop until n bytes came, or nothing came for `idle`;
    // gives everything read so far.
    QByteArray waitFor(qint64 n, std::chrono::milliseconds idle = std::chrono::seconds(5));

private:
    void run(qsizetype chunk, std::chrono::microseconds pause, qint64 limit);

    int fd_ = -1;
    std::atomic<qint64> count_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QByteArray bytes_;
    std::thread thread_;
};

// Runs the Qt event loop until pred() holds or the time-out passes; gives pred().
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
