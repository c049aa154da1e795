// Our terminal against CuteCom on a text stream from a pseudo-terminal.
//
// Run by hand (./test builds it, never runs it), from the source folder:
//   build/bench/view_vs_cutecom_bench [--display :65] [--seconds 10] [--rounds 3]
//       [--rate 1000000] [--terminal build/terminal/PeluxTerminal]
// Needs Xvfb, openbox, cutecom and xdotool (scripts/install-deps).
//
// The program starts Xvfb on the display with openbox, then runs each round
// in turn, one after the other, so that other load on the machine falls on
// all of them alike:
//   ours     the PeluxTerminal program, its settings (private XDG_CONFIG_HOME)
//            selecting the Serial kind on the pty;
//   cutecom  CuteCom, its session (private HOME) naming the pty, opened by
//            Alt+O sent with xdotool;
//   inproc   the same main window inside this program, on the same X server,
//            whose receive view is read every 5 ms for its lag.
// Meanwhile a child process writes `rate` bytes a second of printable text
// lines into the pty, each line starting with its stamp "L" and seven digits.
// Reported per round: the rate the writer kept up (MB/s), CPU of the program and of the X server in percent of
// one core (from /proc/<pid>/stat over the streaming time), and for inproc
// the view lag: how long the first line not yet shown had been written
// (largest and 99th percentile of the samples).
// Goal: ours no higher than cutecom in the same round; lag under 100 ms.
#include "window/MainWindow.h"
#include "PtyMaster.h"
#include "core/Settings.h"
#include "platform/SerialPort.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    QString display = QStringLiteral(":65");
    int seconds = 10;
    int rounds = 3;
    long rate = 1000000;
    QString terminal = QStringLiteral("build/terminal/PeluxTerminal");
};

constexpr int LineBytes = 64; // stamp, text, CR LF

std::int64_t NowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// User plus system time of a process, in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}


// Write times of the lines, shared with the writer process.
struct Stamps {
    std::int64_t* at = nullptr;
    std::size_t count = 0;
    explicit Stamps(std::size_t n) : count(n)
    {
        void* p = ::mmap(nullptr, n * sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        at = p == MAP_FAILED ? nullptr : static_cast<std::int64_t*>(p);
    }
    ~Stamps()
    {
        if (at)
            ::munmap(at, count * sizeof(std::int64_t));
    }
    void clear() { std::fill(at, at + count, 0); }
};

// The writer: paced to `rate`, a chunk a millisecond; only system calls, it
// runs in a child forked from a program with threads.
[[noreturn]] void WriteLines(int fd, long rate, int seconds, Stamps& stamps)
{
    char line[LineBytes];
    const std::int64_t start = NowNs();
    const std::int64_t end = start + std::int64_t(seconds) * 1000000000;
    std::int64_t sent = 0;
    std::size_t next = 0;
    static char chunk[1 << 16];
    for (;;) {
        const std::int64_t now = NowNs();
        if (now >= end || next >= stamps.count)
            break;
        const std::int64_t due = (now - start) * rate / 1000000000;
        int n = 0;
        while (sent + n + LineBytes <= due && n + LineBytes <= int(sizeof chunk) && next < stamps.count) {
            std::snprintf(line, sizeof line, "L%07zu ", next);
            for (int i = 9; i < LineBytes - 2; ++i)
                line[i] = char('a' + (next + std::size_t(i)) % 26);
            line[LineBytes - 2] = '\r';
            line[LineBytes - 1] = '\n';
            std::memcpy(chunk + n, line, LineBytes);
            stamps.at[next++] = now;
            n += LineBytes;
        }
        for (int done = 0; done < n;) {
            const auto w = ::write(fd, chunk + done, std::size_t(n - done));
            if (w < 0 && errno != EINTR)
                ::_exit(1);
            if (w > 0)
                done += int(w);
        }
        sent += n;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

pid_t StartWriter(const PtyMaster& pty, const Options& o, Stamps& stamps)
{
    stamps.clear();
    const pid_t pid = ::fork();
    if (pid == 0)
        WriteLines(pty.master, o.rate, o.seconds, stamps);
    return pid;
}

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    double rate = -1, cpu = -1, xcpu = -1, lagMax = -1, lagP99 = -1;
};

// Streams into the pty while `pid` runs, measuring it and the X server.
Result Stream(pid_t pid, pid_t xserver, const PtyMaster& pty, const Options& o, Stamps& stamps,
              const std::function<void()>& sample = {})
{
    const double cpu0 = CpuSeconds(pid), x0 = CpuSeconds(xserver);
    const std::int64_t t0 = NowNs();
    const pid_t writer = StartWriter(pty, o, stamps);
    QTimer sampler;
    if (sample) {
        sampler.setTimerType(Qt::PreciseTimer);
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(5);
    }
    int status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0)
        Pump(20);
    sampler.stop();
    const double secs = double(NowNs() - t0) / 1e9;
    Result r;
    // What the writer got rid of: a reader that falls behind slows it down.
    r.rate = double(std::count_if(stamps.at, stamps.at + stamps.count, [](std::int64_t t) { return t != 0; }))
             * LineBytes / secs / 1e6;
    r.cpu = 100 * (CpuSeconds(pid) - cpu0) / secs;
    r.xcpu = 100 * (CpuSeconds(xserver) - x0) / secs;
    return r;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        Pump(50);
    }
    return done();
}

bool HoldsPty(pid_t pid, const QString& slave)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        if (QFile::symLinkTarget(fds.filePath(fd)) == slave)
            return true;
    return false;
}

QString SerialIni(const QString& device)
{
    return QStringLiteral("[Connection]\nInterface=1\n[Serial]\nDevice=%1\n"
                          "BaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n")
        .arg(device);
}

// A program on the bench's X server, with its settings in a folder of its
// own; ended when the round is over.
class GuiProcess {
public:
    GuiProcess(const QString& program, const Options& o, const QList<QPair<QString, QString>>& settingsEnv)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : settingsEnv)
            env.insert(name, value);
        env.insert(QStringLiteral("DISPLAY"), o.display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, {});
        started = p.waitForStarted();
    }
    ~GuiProcess()
    {
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished();
    }
    pid_t pid() const { return pid_t(p.processId()); }
    bool started = false;

private:
    QProcess p;
};

// Streams into a program once it holds the pty open.
Result StreamWhenOpen(const char* name, bool opened, pid_t pid, pid_t xserver, const PtyMaster& pty, const Options& o,
                      Stamps& stamps)
{
    if (!opened) {
        std::fprintf(stderr, "%s: did not open %s\n", name, qPrintable(pty.slave));
        return {};
    }
    Pump(1000); // settle, and take what an earlier round left in the pty
    return Stream(pid, xserver, pty, o, stamps);
}

bool WriteFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

Result RunOurs(const Options& o, pid_t xserver, const PtyMaster& pty, Stamps& stamps)
{
    QTemporaryDir cfg;
    if (!WriteFile(cfg.path() + QStringLiteral("/Pelux/PeluxTerminal/PeluxTerminal.ini"), SerialIni(pty.slave)))
        return {};
    GuiProcess ours(o.terminal, o, {{QStringLiteral("XDG_CONFIG_HOME"), cfg.path()}});
    const bool opened = ours.started && WaitFor([&] { return HoldsPty(ours.pid(), pty.slave); }, 15000);
    return StreamWhenOpen("ours", opened, ours.pid(), xserver, pty, o, stamps);
}

Result RunCuteCom(const Options& o, pid_t xserver, const PtyMaster& pty, Stamps& stamps)
{
    QTemporaryDir home;
    if (!WriteFile(home.path() + QStringLiteral("/.config/CuteCom/CuteCom5.conf"),
                   QStringLiteral("[sessions]\n1\\BaudRate=921600\n1\\DataBits=8\n1\\Device=%1\n1\\FlowControl=0\n"
                                  "1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n"
                                  "1\\name=Default\n1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n")
                       .arg(pty.slave)))
        return {};
    GuiProcess cutecom(QStringLiteral("cutecom"), o,
                       {{QStringLiteral("HOME"), home.path()},
                        {QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config")}});
    // Its window takes a moment; then Alt+O presses "Open".
    auto open = [&] {
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("DISPLAY=%1 xdotool search --sync --onlyvisible --pid %2 --name '^CuteCom' "
                                          "windowactivate --sync key alt+o")
                               .arg(o.display)
                               .arg(cutecom.pid())});
        return WaitFor([&] { return HoldsPty(cutecom.pid(), pty.slave); }, 3000);
    };
    const bool opened = cutecom.started && (open() || open());
    return StreamWhenOpen("cutecom", opened, cutecom.pid(), xserver, pty, o, stamps);
}

// The window in this process, so that its view can be read as it goes.
Result RunInProcess(const Options& o, pid_t xserver, const PtyMaster& pty, Stamps& stamps)
{
    QTemporaryDir cfg;
    qputenv("XDG_CONFIG_HOME", cfg.path().toUtf8());
    MainWindow w;
    w.show();
    Pump(300);
    w.FormActivate(&w);
    {
        QFile ini(Settings::SettingsFilePath(w.configDir()));
        if (!ini.open(QIODevice::WriteOnly))
            return {};
        ini.write(SerialIni(pty.slave).toUtf8());
    }
    w.SerialMenuClick(&w);
    if (!w.serialPort().Active()) {
        std::fprintf(stderr, "inproc: the Serial kind did not open %s\n", qPrintable(pty.slave));
        return {};
    }
    Pump(500);
    std::vector<double> lags;
    const QTextDocument* doc = w.form()->ReceiveMemo->document();
    auto sample = [&] {
        // The newest stamp shown: the line after it is the first not shown.
        long shown = -1;
        int looked = 0;
        for (QTextBlock b = doc->lastBlock(); b.isValid() && looked < 8 && shown < 0; b = b.previous(), ++looked) {
            const QString t = b.text();
            if (t.size() >= 8 && t[0] == u'L') {
                bool ok = false;
                const long n = t.mid(1, 7).toLong(&ok);
                if (ok)
                    shown = n;
            }
        }
        const std::size_t first = std::size_t(shown + 1);
        const std::int64_t now = NowNs();
        double lag = 0;
        if (first < stamps.count && stamps.at[first] != 0)
            lag = double(now - stamps.at[first]) / 1e6;
        lags.push_back(lag);
    };
    Result r = Stream(::getpid(), xserver, pty, o, stamps, sample);
    std::sort(lags.begin(), lags.end());
    if (!lags.empty()) {
        r.lagMax = lags.back();
        r.lagP99 = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    }
    w.CurDisconnect(&w);
    return r;
}

Options Parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--display"))
            o.display = v;
        else if (k == QLatin1String("--seconds"))
            o.seconds = v.toInt();
        else if (k == QLatin1String("--rounds"))
            o.rounds = v.toInt();
        else if (k == QLatin1String("--rate"))
            o.rate = v.toLong();
        else if (k == QLatin1String("--terminal"))
            o.terminal = v;
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const Options o = Parse(args);

    // The X server and window manager of the whole run.
    QProcess xvfb, wm;
    xvfb.start(QStringLiteral("Xvfb"), {o.display, QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb.waitForStarted()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    qputenv("DISPLAY", o.display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    wm.start(QStringLiteral("openbox"), {});
    int code = 0;
    {
        QApplication app(argc, argv);
        Pump(1000);
        const pid_t xserver = pid_t(xvfb.processId());
        PtyMaster pty;
        Stamps stamps(std::size_t(o.rate) * std::size_t(o.seconds) / LineBytes + 1024);
        if (pty.slave.isEmpty() || !stamps.at) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            code = 1;
        }
        std::printf("%ld bytes/s for %d s, %d rounds, display %s\n", o.rate, o.seconds, o.rounds,
                    qPrintable(o.display));
        std::printf("%-6s %-8s %6s %8s %8s %10s %10s\n", "round", "program", "MB/s", "cpu_%", "xsrv_%", "lag_max_ms",
                    "lag_p99_ms");
        auto show = [](int round, const char* name, const Result& r) {
            std::printf("%-6d %-8s %6.2f %8.1f %8.1f %10.1f %10.1f\n", round, name, r.rate, r.cpu, r.xcpu, r.lagMax,
                        r.lagP99);
            std::fflush(stdout);
        };
        for (int round = 1; code == 0 && round <= o.rounds; ++round) {
            show(round, "ours", RunOurs(o, xserver, pty, stamps));
            show(round, "cutecom", RunCuteCom(o, xserver, pty, stamps));
            show(round, "inproc", RunInProcess(o, xserver, pty, stamps));
        }
    }
    wm.terminate();
    wm.waitForFinished(3000);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return code;
}
