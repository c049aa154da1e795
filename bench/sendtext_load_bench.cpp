// How long File > Load holds the window: reading a send-text file into the
// active memo and painting it once, with the window shown. Goal: no file the
// reader takes holds the window for more than 200 ms. Files: one very long
// line (what a random soak once fed it), the longest line a send can use,
// and many ordinary or empty lines, on both sides of the bounds past which
// a file is refused (with a message, in a millisecond).
#include "window/MainWindow.h"
#include "window/MemoPelux.h"
#include "QtBenchmarkMain.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString WriteTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray Lines(int count, int width)
{
    QByteArray line(width, 'a');
    line += "\r\n";
    return line.repeated(count);
}

void Load(benchmark::State& state, const QByteArray& content)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = WriteTemp(home, QStringLiteral("send.txt"), content);
    // A refused file shows its message; counted here instead of waiting for OK.
    int refused = 0;
    MessageDialog::SetRecorder([&](const QString&, MessageDialog::Kind) { ++refused; });
    MainWindow w;
    w.show();
    QApplication::processEvents();
    int lines = 0;
    for (auto _ : state) {
        w.MemoLoadFromTextFile(w.Send().ActiveMemo(), path);
        lines = w.Send().ActiveMemo()->blockCount();
        QApplication::processEvents();
        w.Send().ActiveMemo()->viewport()->repaint();
        state.PauseTiming();
        w.Send().ActiveMemo()->setPlainText(QStringLiteral("x"));
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
    state.counters["refused"] = refused > 0;
    MessageDialog::SetRecorder({});
}

void BM_LoadOneLine300k(benchmark::State& s) { Load(s, QByteArray(300000, 'A')); }
void BM_LoadOneLine8196(benchmark::State& s) { Load(s, QByteArray(8196, 'A')); }
void BM_LoadOneLine2049(benchmark::State& s) { Load(s, QByteArray(2049, 'A')); }
void BM_Load10kLinesOf80(benchmark::State& s) { Load(s, Lines(10000, 80)); }
void BM_Load100kLinesOf80(benchmark::State& s) { Load(s, Lines(100000, 80)); }
void BM_LoadEmptyLines(benchmark::State& s) { Load(s, Lines(int(s.range(0)), 0)); }
void BM_LoadLinesOf8196(benchmark::State& s) { Load(s, Lines(int(s.range(0)), 8196)); }

} // namespace

BENCHMARK(BM_LoadOneLine300k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadOneLine8196)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadOneLine2049)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Load10kLinesOf80)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Load100kLinesOf80)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadEmptyLines)->Arg(32768)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadLinesOf8196)->Arg(3)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
