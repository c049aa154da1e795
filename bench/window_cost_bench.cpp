// What the window costs the user, measured from the outside: its start and
// the CPU it spends on a steady stream of received bytes. It uses only what
// the program itself does (construct, show, the "Serial" menu item), so the
// figures compare across any rework of the window's insides.
//
// Reported:
//   BM_WindowStart     wall and CPU time from constructing the window until
//                      its first activation has run (the status timer runs),
//                      with a settings file that selects the Serial kind on a
//                      pseudo-terminal, then closing it
//   BM_SerialStream    CPU time of the process, less the writing thread's,
//                      per 1000 bytes received, while a pseudo-terminal
//                      delivers a counting pattern paced like a 921600-baud
//                      line; the run ends when the tty's input queue is empty
//                      (read through a second descriptor on the slave, so
//                      nothing of the window is asked)
#include "window/MainWindow.h"
#include "PtyMaster.h"
#include "QtBenchmarkMain.h"

#include "core/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double LineBytesPerSecond = 921600.0 / 10.0; // 8N1: ten bits a byte
constexpr qint64 StreamBytes = qint64(LineBytesPerSecond * 3);

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A pseudo-terminal and a fresh configuration folder whose settings select
// the Serial kind on it; `ready` is false when either could not be made.
struct SerialSetup {
    QTemporaryDir home;
    PtyMaster pty;
    bool ready = false;
    SerialSetup()
    {
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QFile ini(Settings::SettingsFilePath(Settings::PrepareConfigDir()));
        if (pty.slave.isEmpty() || !ini.open(QIODevice::WriteOnly))
            return;
        ini.write("[Connection]\nInterface=1\n[Serial]\nDevice=" + pty.slave.toUtf8()
                  + "\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
        ready = true;
    }
};

// Runs the event loop until `done` holds, at most `limitMs`. The loop sleeps
// between events (a loop that spins would be the CPU measured); a timer wakes
// it every 20 ms to look again.
template <class Done>
bool runUntil(Done done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    QTimer look;
    look.start(20);
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool statusTimerRuns(const MainWindow& w)
{
    const auto* timer = w.findChild<QTimer*>(QStringLiteral("TimerConnectionStatus"));
    return timer && timer->isActive();
}

void BM_WindowStart(benchmark::State& state)
{
    const SerialSetup setup;
    if (!setup.ready) {
        state.SkipWithError("no pseudo-terminal or settings file");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        {
            MainWindow w;
            w.show();
            if (!runUntil([&] { return statusTimerRuns(w); }, 10000)) {
                state.SkipWithError("the first activation did not run");
                return;
            }
            w.close();
        }
        cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    }
    state.counters["cpu_ms_per_start"] = cpu * 1000 / double(state.iterations());
}

void BM_SerialStream(benchmark::State& state)
{
    const SerialSetup setup;
    const PtyMaster& pty = setup.pty;
    if (!setup.ready) {
        state.SkipWithError("no pseudo-terminal or settings file");
        return;
    }
    const int probe = ::open(pty.slave.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    MainWindow w;
    w.show();
    if (probe < 0 || !runUntil([&] { return statusTimerRuns(w); }, 10000)) {
        state.SkipWithError("the window did not start on the pseudo-terminal");
        return;
    }
    auto waiting = [&] {
        int n = 0;
        ::ioctl(probe, FIONREAD, &n);
        return n;
    };
    double gui = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        double writerCpu = 0;
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        std::thread device([&] {
            char chunk[256];
            for (int i = 0; i < int(sizeof chunk); ++i)
                chunk[i] = char(i);
            const auto start = std::chrono::steady_clock::now();
            for (qint64 sent = 0; sent < StreamBytes;) {
                const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                                   * LineBytesPerSecond;
                if (double(sent) + sizeof chunk > due) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                const auto n = ::write(pty.master, chunk, sizeof chunk);
                if (n > 0)
                    sent += n;
            }
            writerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            done = true;
        });
        const bool drained = runUntil([&] { return done && waiting() == 0; }, 30000);
        device.join();
        gui += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - writerCpu;
        if (!drained) {
            state.SkipWithError("the window did not take the stream");
            break;
        }
    }
    ::close(probe);
    state.counters["cpu_us_per_kB"] = gui * 1e6 / (double(StreamBytes) / 1000) / double(state.iterations());
    w.close();
}

} // namespace

BENCHMARK(BM_WindowStart)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialStream)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
