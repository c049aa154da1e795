// A device that floods the serial line while the window runs the Serial kind.
//
// A thread writes to the master side of a pseudo-terminal whose slave the
// window's port has open, for a few seconds: once paced like a 921600-baud
// line (92160 bytes/s at 8N1) and once as fast as the pty takes bytes.
// Reported:
//   rx_bytes_per_s        bytes that reached the receive view, per second
//   worst_timer_delay_ms  worst delay of a zero-length timer posted to the
//                         GUI thread meanwhile (how long a click would wait)
//   receive_events        receive events that carried them
//   longest_receive_event_ms  the longest of them (reading plus the view)
// Goals: the paced run keeps up (rx_bytes_per_s ~ 92160) and the worst delay
// stays under 100 ms in both runs.
#include "window/MainWindow.h"
#include "PtyMaster.h"
#include "QtBenchmarkMain.h"
#include "ui_MainWindow.h"

#include "core/Settings.h"
#include "platform/SerialPort.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto FloodTime = std::chrono::seconds(3);
constexpr double LineBytesPerSecond = 921600.0 / 10.0; // 8N1: ten bits a byte

// Writes a counting pattern until told to stop; paced at `bytesPerSecond`
// (0: as fast as the pty takes it).
void flood(int fd, double bytesPerSecond, const std::atomic<bool>& stop, std::atomic<qint64>& sent)
{
    char chunk[1024];
    for (int i = 0; i < int(sizeof chunk); ++i)
        chunk[i] = char(i);
    const auto start = std::chrono::steady_clock::now();
    while (!stop) {
        if (bytesPerSecond > 0) {
            const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                               * bytesPerSecond;
            if (double(sent) + 256 > due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const auto n = ::write(fd, chunk, bytesPerSecond > 0 ? 256 : sizeof chunk);
        if (n > 0)
            sent += n;
    }
}

void BM_SerialFlood(benchmark::State& state, double bytesPerSecond)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    PtyMaster pty;
    if (pty.slave.isEmpty()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    MainWindow w;
    w.FormActivate(&w);
    {
        QFile ini(Settings::SettingsFilePath(w.configDir()));
        if (!ini.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the settings file");
            return;
        }
        ini.write("[Serial]\nDevice=" + pty.slave.toUtf8()
                  + "\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
    }
    w.SerialMenuClick(&w);
    if (!w.serialPort().Active()) {
        state.SkipWithError("the Serial kind did not open the pty");
        return;
    }
    qint64 received = 0;
    qint64 events = 0;
    double longestEventMs = 0;
    auto kindHandler = w.serialPort().OnRxData;
    w.serialPort().OnRxData = [&](QObject* sender) {
        QElapsedTimer inside;
        inside.start();
        kindHandler(sender); // reads the bytes and hands them to the receive view
        longestEventMs = std::max(longestEventMs, double(inside.nsecsElapsed()) / 1e6);
        received += w.rxString().size();
        ++events;
    };

    double worstDelayMs = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<qint64> sent{0};
        received = 0;
        events = 0;
        worstDelayMs = 0;
        longestEventMs = 0;

        // A zero-length timer, posted again as soon as it fires.
        QElapsedTimer posted;
        std::function<void()> post = [&] {
            posted.start();
            QTimer::singleShot(0, &w, [&] {
                worstDelayMs = std::max(worstDelayMs, double(posted.nsecsElapsed()) / 1e6);
                if (!stop)
                    post();
            });
        };
        post();

        QElapsedTimer clock;
        clock.start();
        std::thread device(flood, pty.master, bytesPerSecond, std::cref(stop), std::ref(sent));
        QEventLoop loop;
        QTimer::singleShot(FloodTime, &loop, &QEventLoop::quit);
        loop.exec();
        stop = true;
        device.join();
        seconds = double(clock.nsecsElapsed()) / 1e9;
        // Let the last bytes in: their count, not their time, is wanted.
        QElapsedTimer drain;
        drain.start();
        while (received < sent && drain.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.counters["sent_bytes"] = double(sent);
    }
    state.counters["rx_bytes_per_s"] = double(received) / seconds;
    state.counters["worst_timer_delay_ms"] = worstDelayMs;
    state.counters["receive_events"] = double(events);
    state.counters["longest_receive_event_ms"] = longestEventMs;
    state.counters["received_bytes"] = double(received);
    w.CurDisconnect(&w);
}

} // namespace

BENCHMARK_CAPTURE(BM_SerialFlood, line_921600_baud, LineBytesPerSecond)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SerialFlood, full_speed, 0.0)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
