// Bytes per second through the receive view: ReceiveMemoAdd with the real
// main window on the offscreen platform, in text and in hexadecimal mode, fed
// in 64-byte and 4-KiB chunks. Goal: at least 1 MB/s in every case.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

namespace {

MainWindow* Window = nullptr;

// Device-like traffic: printable text with CR LF now and then, and a few
// control and upper-half bytes.
QByteArray Traffic(qsizetype size)
{
    std::mt19937 rng(1);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        const unsigned r = rng() % 48;
        if (r == 0)
            out.append("\r\n");
        else if (r == 1)
            out.append(char(rng() % 32));
        else if (r == 2)
            out.append(char(0x80 + rng() % 128));
        else
            out.append(char(0x20 + rng() % 95));
    }
    out.truncate(size);
    return out;
}

void Receive(benchmark::State& state, bool hex)
{
    const qsizetype chunkSize = state.range(0);
    static const QByteArray data = Traffic(1 << 20);
    Window->form()->HexaMode->setChecked(hex);
    Window->SplitterLfRgMoved(Window);
    Window->ButtonReceiveClearClick(Window);
    qsizetype pos = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        if (pos + chunkSize > data.size())
            pos = 0;
        Window->ReceiveMemoAdd(data.mid(pos, chunkSize));
        pos += chunkSize;
        // Let the window repaint now and then, as the event loop would
        // between deliveries (about every 4 KiB).
        if ((++chunks * chunkSize) % 4096 < chunkSize)
            QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * chunkSize);
    state.counters["width"] = Window->Receive().widthChars();
}

void BM_ReceiveText(benchmark::State& state) { Receive(state, false); }
void BM_ReceiveHex(benchmark::State& state) { Receive(state, true); }

} // namespace

BENCHMARK(BM_ReceiveText)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiveHex)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home; // settings of this run only
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    MainWindow window;
    window.resize(1221, 700);
    window.show();
    QCoreApplication::processEvents();
    // The receive side at its designed width of 259 pixels.
    const QList<int> sizes = window.form()->SplitterLfRg->sizes();
    window.form()->SplitterLfRg->setSizes({sizes[0] + sizes[1] - 259, 259});
    window.FormActivate(&window);
    Window = &window;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
