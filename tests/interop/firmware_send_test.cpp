// Binary file send ("Send Binary File...") through the real window: over a
// socat pty pair for what reaches the line, and on the port double for a
// queue that never drains.
#include "platform/FileDialog.h"
#include "platform/ScreenCursor.h"
#include "platform/SerialPort.h"
#include "support/FakeSerialPort.h"
#include "support/PtyPair.h"
#include "support/SerialWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace {

// The filter that the chooser must be shown and that the window's open dialog must still hold
// after the sends.
const QString FirmwareFilter =
    QStringLiteral("ALL Files (*.*)|*.*|Binary files (*.bin)|*.BIN|Printer files (*.prn)|*.PRN");

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const QString& path)
{
    // /proc/self/fd links resolve to canonical paths, so the path is canonicalised before
    // comparing; this only works on Linux.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    for (const auto& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget() == target)
            ++n;
    return n;
}

// Gives the user plus system CPU time of the calling thread only, in seconds, via getrusage with
// RUSAGE_THREAD.
double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Replaces the file chooser with one that counts calls, records the filter it was given, and
// returns `chosen`.
class FirmwareSendTest : public SerialWindowTest {
protected:
    void SetUp() override
    {
        SerialWindowTest::SetUp();
        FileDialog::SetChooser([this](const FileDialog& d) -> std::optional<QString> {
            ++dialogs;
            filterShown = d.Filter;
            return chosen;
        });
    }
    // These checks run after every test, including the ones that throw or stop early, so the
    // window must always clear the hourglass and hide the bar.
    void TearDown() override
    {
        FileDialog::SetChooser({});
        EXPECT_FALSE(ScreenCursor::IsHourglass());
        EXPECT_TRUE(w->form()->ProgressBar1->isHidden());
    }

    QString makeFile(const QString& name, qsizetype size)
    {
        QByteArray bytes;
        // Size 0 gives an empty file; the QFile closes when it goes out of scope, before the path
        // is used.
        for (qsizetype i = 0; i < size; ++i)
            bytes.append(char((i * 7 + i / 256) & 0xFF)); // every value, no short period
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // An empty value makes the chooser act as if the dialog were cancelled.
    std::optional<QString> chosen;
    QString filterShown;
    int dialogs = 0;
};

} // namespace

TEST_F(FirmwareSendTest, FilesArriveWholeWithTheProgressFigures)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
    PtyEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());
    // The file goes to the serial port whatever kind is selected (Generic here).
    w->serialPort().setDevice(pty.a());
    w->serialPort().setActive(true);

    struct Case {
        qsizetype size;
        int maximum;
        QList<int> positions; // as the bar shows them
    };
    // A file shorter than a block still gets one step: a bar without steps
    // would show a busy animation in place of progress.
    for (const Case& c : {Case{130, 2, {1, 2}}, Case{64, 1, {1}}, Case{10, 1, {1}}, Case{0, 1, {1}},
                          Case{64 * 40 + 1, 40, {}}}) {
        SCOPED_TRACE(c.size);
        chosen = makeFile(QStringLiteral("image%1.bin").arg(c.size), c.size);
        auto* bar = w->form()->ProgressBar1;
        // Both values are reset so that the maximum and value checked afterwards come from this
        // send alone.
        bar->setMaximum(100);
        bar->setValue(0);
        QList<int> positions;
        int maximumAtFirstStep = -1;
        auto step = QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
            if (maximumAtFirstStep < 0)
                maximumAtFirstStep = bar->maximum();
            EXPECT_FALSE(bar->isHidden());
            EXPECT_TRUE(ScreenCursor::IsHourglass());
            positions << v;
        });

        w->MenuFirmwareClick(w->form()->MenuFirmware);
        // The lambda captures locals by reference, so it must be disconnected before they go out
        // of scope at the end of the case.
        QObject::disconnect(step);

        const auto sent = contents(*chosen);
        EXPECT_EQ(peer.read(sent.size()), sent);
        EXPECT_EQ(bar->maximum(), c.maximum);
        EXPECT_EQ(maximumAtFirstStep, c.maximum);
        EXPECT_GT(maximumAtFirstStep, bar->minimum()) << "a bar without steps is a busy animation";
        EXPECT_EQ(bar->value(), c.maximum) << "the bar ends full";
        if (!c.positions.isEmpty()) {
            EXPECT_EQ(positions, c.positions);
        }
        EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(descriptorsOn(*chosen), 0) << "the file is still open";
        EXPECT_TRUE(QFile::remove(*chosen));
    }
    EXPECT_EQ(filterShown, FirmwareFilter);
    EXPECT_EQ(w->openDialog1().Filter, FirmwareFilter) << "the filter stays set";
    EXPECT_TRUE(Recorders::Messages().isEmpty());
    // Nothing beyond the files came through: a byte sent now is the next
    // thing the line carries.
    const QByteArray marker("\x5A");
    // If anything beyond the files had been written, the peer would read those bytes before the
    // marker.
    w->serialPort().Write(marker);
    EXPECT_EQ(peer.read(marker.size()), marker);
}

TEST_F(FirmwareSendTest, ClosedPortSaysNothingWasSentBeforeTheFileIsRead)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
    PtyEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());
    // The Serial kind is set to open the pty's first end when it is selected.
    writeSerialSection(pty.a());
    struct Closing {
        const char* name;
        std::function<void()> close;
        bool lost;
    };
    const Closing closings[] = {
        {"another kind selected, the port never opened", [] {}, false},
        {"the Serial kind selected and unticked", [&] {
             w->SerialMenuClick(w.get());
             ASSERT_TRUE(w->serialPort().Active());
             w->form()->ConnectionEnabled->setChecked(false);
         }, false},
        {"the Serial kind's device gone", [&] {
             w->SerialMenuClick(w.get());
             ASSERT_TRUE(w->serialPort().Active());
             pty.stop();
             ASSERT_TRUE(waitUntil([&] { return w->serialPort().DeviceLost(); }));
         }, true},
    };
    for (const Closing& c : closings) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh window, so in the first case the port was never opened.
        makeWindow();
        c.close();
        ASSERT_FALSE(w->serialPort().Active());
        Recorders::Clear();
        dialogs = 0;
        // A file that cannot be read: a send that went on to read it would
        // end in an error rather than a message.
        chosen = home.filePath(QStringLiteral("unreadable.bin"));
        auto* bar = w->form()->ProgressBar1;
        bar->setMaximum(100);
        // The value 7 is a sentinel: it is still there afterwards only if the send never touched
        // the bar.
        bar->setValue(7);
        w->MenuFirmwareClick(w->form()->MenuFirmware);
        // The chooser is still shown first; the port is checked only after a file has been picked
        // and before it is read.
        EXPECT_EQ(dialogs, 1);
        // A device that went away is named, as when it goes during a send.
        const QString said = c.lost
                                 ? "Binary file send stopped: serial device " + pty.a()
                                       + " is gone; 0 of 0 bytes went out."
                                 : "No serial port is open: nothing of unreadable.bin was sent.\n"
                                   "Connect the Serial or Modbus Over Serial connection first.";
        EXPECT_EQ(Recorders::Messages(), QStringList{said});
        EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << qPrintable(Recorders::Exceptions().join('\n'));
        EXPECT_EQ(bar->maximum(), 100) << "the bar was not set up";
        EXPECT_EQ(bar->value(), 7);
        EXPECT_TRUE(bar->isHidden());
        EXPECT_TRUE(peer.readAvailable().isEmpty()) << "nothing reached the line";
    }
}

TEST_F(FirmwareSendTest, CancelledDialogDoesNothing)
{
    auto* port = new FakeSerialPort;
    w->setSerialPort(port);
    port->setActive(true);
    // The chooser returns nothing, as when the dialog is cancelled.
    chosen.reset();
    w->MenuFirmwareClick(w->form()->MenuFirmware);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(port->writes, 0);
    EXPECT_TRUE(Recorders::Messages().isEmpty());
}

TEST_F(FirmwareSendTest, FileThatCannotBeOpenedRaisesAndRestoresTheWindow)
{
    auto* port = new FakeSerialPort;
    w->setSerialPort(port);
    port->setActive(true);
    chosen = home.filePath(QStringLiteral("missing.bin"));
    // The exception escapes MenuFirmwareClick and names the file; TearDown then checks that the
    // cursor and the bar were restored.
    try {
        w->MenuFirmwareClick(w->form()->MenuFirmware);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
    }
    EXPECT_EQ(port->writes, 0);
}

TEST_F(FirmwareSendTest, QueueThatDoesNotDrainTimesOutAfterTheStuckBlockWithoutSpinning)
{
    auto* port = new FakeSerialPort;
    w->setSerialPort(port);
    port->setActive(true);
    // The fake reports one byte still queued, so the wait for each block to drain never ends.
    port->queued = 1; // the device holds the line: nothing ever leaves
    chosen = makeFile(QStringLiteral("stuck.bin"), 130);

    // The window keeps running during the wait.
    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    // More than 10 ticks of a 100 ms timer during the ten-second wait shows that events kept being
    // handled.
    other.start(100);

    const double cpuBefore = threadCpuSeconds();
    w->MenuFirmwareClick(w->form()->MenuFirmware);
    const double cpu = threadCpuSeconds() - cpuBefore;

    EXPECT_EQ(Recorders::Messages(), QStringList{"Timeout"});
    // Each block waits for the previous one to drain, so only the first 64 bytes were written
    // before the timeout.
    EXPECT_EQ(port->written, contents(*chosen).left(64)) << "blocks after the stuck one were sent";
    EXPECT_GT(ticks, 10);
    // The wait lasts ten seconds; spinning would burn all of them.
    EXPECT_LT(cpu, 3.0) << "the wait kept the CPU busy";
    EXPECT_EQ(descriptorsOn(*chosen), 0);
}

TEST_F(FirmwareSendTest, MegabyteReachesASlowReaderByteExactWhileTheWindowAnswers)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
    // Far slower than the port can write: the buffers between the ends fill
    // up again and again, and each time the send has to wait for room.
    SlowReader device(pty.b(), 512, std::chrono::microseconds(500));
    ASSERT_TRUE(device.ok());
    w->serialPort().setDevice(pty.a());
    w->serialPort().setActive(true);
    chosen = makeFile(QStringLiteral("firmware.bin"), 1 << 20);

    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(50);

    w->MenuFirmwareClick(w->form()->MenuFirmware);

    const auto sent = contents(*chosen);
    // The assert on the size stops the test if the reader gave up waiting before every byte
    // arrived.
    const auto got = device.waitFor(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes arrived changed";
    // A slow reader stalls the send but does not close the port.
    EXPECT_TRUE(w->serialPort().Active());
    EXPECT_TRUE(Recorders::Messages().isEmpty()) << Recorders::Messages().join('|').toStdString();
    EXPECT_GT(ticks, 5) << "the window stopped answering during the send";
}

TEST_F(FirmwareSendTest, DeviceThatGoesAwayStopsTheSendWithHowFarItGot)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
    constexpr qint64 takenBeforeItGoes = 100 * 1024;
    SlowReader device(pty.b(), 4096, std::chrono::microseconds(100), takenBeforeItGoes);
    ASSERT_TRUE(device.ok());
    w->serialPort().setDevice(pty.a());
    w->serialPort().setActive(true);
    constexpr qsizetype size = 1 << 20;
    chosen = makeFile(QStringLiteral("firmware.bin"), size);

    // Once the device has stopped taking bytes, it goes away altogether.
    QTimer unplug;
    // Polls every 10 ms; the timer stops before the pty does, so the device goes away only once.
    QObject::connect(&unplug, &QTimer::timeout, [&] {
        if (device.count() >= takenBeforeItGoes) {
            unplug.stop();
            pty.stop();
        }
    });
    unplug.start(10);

    w->MenuFirmwareClick(w->form()->MenuFirmware);

    ASSERT_EQ(Recorders::Messages().size(), 1) << Recorders::Messages().join('|').toStdString();
    const QString message = Recorders::Messages().front();
    // The captures are the device, the bytes that went out, and the file size.
    const QRegularExpression form(QStringLiteral("^Binary file send stopped: serial device (.+) is gone; "
                                                 "(\\d+) of (\\d+) bytes went out\\.$"));
    const auto m = form.match(message);
    ASSERT_TRUE(m.hasMatch()) << message.toStdString();
    EXPECT_EQ(m.captured(1), pty.a());
    EXPECT_EQ(m.captured(3).toLongLong(), size);
    const qint64 wentOut = m.captured(2).toLongLong();
    // The count cannot be lower than what the reader took, and it must be less than the whole
    // file.
    EXPECT_GE(wentOut, takenBeforeItGoes) << "fewer than the device took";
    EXPECT_LT(wentOut, size);
    EXPECT_FALSE(w->serialPort().Active());
    EXPECT_EQ(descriptorsOn(*chosen), 0);
}

TEST_F(FirmwareSendTest, LostDeviceCountsOnlyWhatLeftThePort)
{
    auto* port = new FakeSerialPort;
    w->setSerialPort(port);
    port->setDevice(QStringLiteral("/dev/ttyUSB7"));
    port->setActive(true);
    chosen = makeFile(QStringLiteral("image.bin"), 640);
    // Gone during the third block's wait, with 10 of its bytes still queued.
    QTimer unplug;
    QObject::connect(&unplug, &QTimer::timeout, [&] {
        // A zero-interval timer fires on every pass of the event loop; checking Active makes the
        // unplug happen only once.
        if (port->writes == 3 && port->Active()) {
            port->queued = 10;
            port->vanish();
        }
    });
    unplug.start(0);

    w->MenuFirmwareClick(w->form()->MenuFirmware);

    // Three writes of 64 bytes give 192, and 182 is 192 minus the 10 bytes still queued when the
    // device went away.
    EXPECT_EQ(port->written, contents(*chosen).left(192));
    EXPECT_EQ(Recorders::Messages(), QStringList{"Binary file send stopped: serial device /dev/ttyUSB7 is gone; "
                                                 "182 of 640 bytes went out."});

    // Started again before the device is back: it says so and sends nothing.
    Recorders::Clear();
    // The port is no longer active, so nothing more is written and the message reports 0 of 640.
    w->MenuFirmwareClick(w->form()->MenuFirmware);
    EXPECT_EQ(port->written.size(), 192);
    EXPECT_EQ(Recorders::Messages(), QStringList{"Binary file send stopped: serial device /dev/ttyUSB7 is gone; "
                                                 "0 of 640 bytes went out."});
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}
