// Binary file send: a file the user picks goes to the serial port unchanged,
// in blocks of FirmwareBlockSize bytes, each block only once the one before
// has left the output queue.
#include "window/MainWindow.h"

#include "platform/FileDialog.h"
#include "platform/ScreenCursor.h"
#include "platform/SerialPort.h"
#include "ui_MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace {

constexpr qint64 FirmwareBlockTimeoutMs = 10000;

enum class QueueWait { Empty, TimedOut, DeviceLost };

// Lets the event loop run until the port's output queue is empty, its device
// is gone or `timeoutMs` has passed. Between looks it sleeps in the event
// loop (a short timer wakes it), so the wait costs no CPU while timers, the
// receive event and the user's clicks go on running.
QueueWait waitForOutputQueue(SerialPort& port, qint64 timeoutMs)
{
    QElapsedTimer since;
    since.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (port.DeviceLost())
            return QueueWait::DeviceLost;
        if (since.elapsed() > timeoutMs)
            return QueueWait::TimedOut;
        if (port.OutputQueueCount() == 0)
            return QueueWait::Empty;
        if (!wake.isActive())
            wake.start(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Shows the send on the cursor, the progress bar and the window's flag, and
// puts all three back however the send ends.
struct SendingLook {
    SendingLook(QProgressBar* bar, bool& sending) : bar(bar), sending(sending), before(sending)
    {
        ScreenCursor::Hourglass();
        sending = true;
    }
    ~SendingLook()
    {
        sending = before;
        ScreenCursor::Normal();
        bar->hide();
    }
    QProgressBar* bar;
    bool& sending;
    bool before; // another send running further down the stack
};

} // namespace

void MainWindow::MenuFirmwareClick(QObject*)
{
    OpenDialog1.Filter =
        QStringLiteral("ALL Files (*.*)|*.*|Binary files (*.bin)|*.BIN|Printer files (*.prn)|*.PRN");
    if (!OpenDialog1.Execute(this))
        return;
    const QString path = OpenDialog1.FileName;
    const qint64 size = QFileInfo(path).size(); // 0 when it cannot be looked up
    auto& port = serialPort();
    auto sayLost = [&](qint64 wentOut) {
        MessageDialog::Show(QStringLiteral("Binary file send stopped: serial device %1 is gone; "
                                           "%2 of %3 bytes went out.")
                                .arg(port.LostDevice())
                                .arg(wentOut)
                                .arg(size),
                            MessageDialog::Kind::Error);
    };
    // A closed port would take every block and drop it: the send would run
    // to its end and look as if it had worked. Said before the file is read.
    if (port.DeviceLost()) {
        sayLost(0);
        return;
    }
    if (!port.Active()) {
        MessageDialog::Show(QStringLiteral("No serial port is open: nothing of %1 was sent.\n"
                                           "Connect the Serial or Modbus Over Serial connection first.")
                                .arg(QFileInfo(path).fileName()),
                            MessageDialog::Kind::Error);
        return;
    }

    auto* bar = ui->ProgressBar1;
    SendingLook look(bar, FirmwareSending);
    QFile file(path); // closed by its destructor on every way out
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open file \"" + path.toStdString()
                                 + "\". " + file.errorString().toStdString());

    // Whole blocks, as the steps count them; a file shorter than one block
    // still has one step, since a bar without steps shows a busy animation
    // in place of its progress.
    bar->setMaximum(int(std::clamp<qint64>(size / FirmwareBlockSize, 1, INT_MAX)));
    bar->show();
    qint64 block = 0;
    bar->setValue(0);

    std::array<char, FirmwareBlockSize> buffer{};
    auto wait = QueueWait::Empty;
    qint64 count = 0;
    qint64 written = 0;
    do {
        count = file.read(buffer.data(), FirmwareBlockSize);
        if (count < 0)
            throw std::runtime_error("Read error on file \"" + path.toStdString() + "\". "
                                     + file.errorString().toStdString());
        if (port.DeviceLost()) {
            wait = QueueWait::DeviceLost;
            break;
        }
        port.Write(buffer.data(), count);
        written += count;
        ++block;
        // The position runs one step past the blocks with data; the bar
        // shows anything past its maximum as full.
        bar->setValue(int(std::min<qint64>(block, bar->maximum())));
        wait = waitForOutputQueue(port, FirmwareBlockTimeoutMs);
    } while (count != 0 && wait == QueueWait::Empty);

    if (wait == QueueWait::TimedOut)
        MessageDialog::Show(QStringLiteral("Timeout"));
    if (wait == QueueWait::DeviceLost)
        // what was queued at the loss may predate this send
        sayLost(std::clamp<qint64>(written - port.LostUnsent(), 0, written));
}
