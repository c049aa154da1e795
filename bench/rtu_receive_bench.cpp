// What one receive event of the Modbus-over-serial kind costs: a chunk of
// line bytes goes through the answer parser and on to the receive view.
//
//   BM_RtuReceiveChunk/N   one receive event carrying N bytes of line noise
//                          (no answer in it), text view; bytes/s reported
//   BM_RtuAnswer           a read request and its 7-byte answer, value shown
//
// Goal: the kind keeps up with a 921600-baud line (92160 bytes/s at 8N1)
// with room to spare, so a babbling device cannot freeze the window.
#include "window/MainWindow.h"
#include "QtBenchmarkMain.h"
#include "ui_MainWindow.h"

#include "core/RtuFrames.h"
#include "core/Settings.h"
#include "connections/MBOverSerialConnection.h"
#include "platform/SerialPort.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

// A port without a device: the bench puts bytes in and raises the event.
class BenchPort final : public SerialPort
{
public:
    void Feed(const QByteArray& bytes)
    {
        input_ += bytes;
        RaiseRxData();
    }
    void Write(const char*, qint64) override {}
    using SerialPort::Write;
    QByteArray ReadAll() override
    {
        QByteArray out;
        out.swap(input_);
        return out;
    }
    qint64 OutputQueueCount() override { return 0; }
    bool WaitForOutputEmpty(int) override { return true; }
    void Purge() override { input_.clear(); }
    std::optional<ModemLines> ModemLineState() override { return std::nullopt; }

protected:
    bool isOpen() const override { return open_; }
    void openDevice() override { open_ = true; }
    void closeDevice() override { open_ = false; }
    void applyLineSettings() override {}

private:
    bool open_ = false;
    QByteArray input_;
};

struct Window {
    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
    BenchPort* port = new BenchPort;

    Window()
    {
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        w = std::make_unique<MainWindow>();
        w->setSerialPort(port);
        w->FormActivate(w.get());
        w->timerConnectionStatus()->stop();
        QFile f(Settings::SettingsFilePath(w->configDir()));
        f.open(QIODevice::WriteOnly);
        f.write("[MBOverSerial]\nDevice=/dev/bench\nBaudIndex=17\nDataIndex=0\nStopIndex=0\n"
                "ParityIndex=0\nControlIndex=0\nSlave=1\nRegAlt=1\n");
        f.close();
        w->MBOverSerialMenuClick(w->findChild<QAction*>(QStringLiteral("MBOverSerialMenu")));
    }
};

void BM_RtuReceiveChunk(benchmark::State& state)
{
    Window win;
    QByteArray noise;
    for (int i = 0; i < state.range(0); ++i)
        noise.append(char(0x20 + (i * 7) % 90)); // printable, never the slave byte 1
    qint64 bytes = 0;
    for (auto _ : state) {
        win.port->Feed(noise);
        bytes += noise.size();
        // Keep the view from growing without end between iterations.
        if (bytes % (1 << 16) < noise.size())
            win.w->ButtonReceiveClearClick(win.w->form()->ButtonReceiveClear);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RtuReceiveChunk)->Arg(8)->Arg(64)->Arg(1024);

void BM_RtuAnswer(benchmark::State& state)
{
    Window win;
    QByteArray answer = QByteArray::fromHex("0103021234");
    const std::uint16_t crc = Rtu::Crc16({reinterpret_cast<const std::uint8_t*>(answer.constData()),
                                          static_cast<std::size_t>(answer.size())});
    answer.append(char(crc & 0xFF)).append(char(crc >> 8));
    int n = 0;
    for (auto _ : state) {
        win.w->ButtonReadClick(win.w->form()->ButtonRead);
        win.port->Feed(answer);
        if (++n % 4096 == 0)
            win.w->ButtonReceiveClearClick(win.w->form()->ButtonReceiveClear);
    }
    if (win.w->form()->editRegisterValue->text() != QStringLiteral("$1234"))
        state.SkipWithError("the answer's value was not shown");
}
BENCHMARK(BM_RtuAnswer);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
