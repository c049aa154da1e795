// The real serial port over socat pseudo-terminal pairs (8N1: a pty keeps
// no parity and no modem lines; those are covered with the port double).
#include "platform/SerialPort.h"
#include "support/EventLoop.h"
#include "support/PtyPair.h"
#include "support/Recorders.h"

#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

QByteArray everyByteValue(int repeats)
{
    QByteArray out;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < 256; ++i)
            out.append(char(i));
    return out;
}

struct SerialPortOverPty : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        port.setDevice(pty.a());
        port.setActive(true);
        ASSERT_TRUE(port.Active());
    }
    PtyPair pty;
    SystemSerialPort port;
};

} // namespace

TEST(SerialPortOpen, DeviceThatCannotBeOpenedRaisesAndStaysClosed)
{
    SystemSerialPort port;
    for (const QString& device : {QStringLiteral("/nonexistent/ttyPelux"), QString()}) {
        port.setDevice(device);
        try {
            port.setActive(true);
            FAIL() << "opened " << device.toStdString();
        } catch (const std::runtime_error& e) {
            const std::string prefix = "Could not open device " + device.toStdString();
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
        EXPECT_FALSE(port.Active());
        // A closed port answers quietly.
        EXPECT_EQ(port.OutputQueueCount(), 0);
        EXPECT_TRUE(port.ReadAll().isEmpty());
        EXPECT_FALSE(port.ModemLineState().has_value());
        port.Write(QByteArray("x"));
        port.Purge();
    }
}

TEST_F(SerialPortOverPty, OpenAndCloseAreIdempotentAndReopenWorks)
{
    port.setActive(true); // already open: nothing changes
    EXPECT_TRUE(port.Active());
    port.setActive(false);
    port.setActive(false);
    EXPECT_FALSE(port.Active());
    port.setActive(true);
    ASSERT_TRUE(port.Active());

    PtyEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());
    port.Write(QByteArray("again"));
    EXPECT_EQ(peer.read(5), QByteArray("again"));
}

TEST_F(SerialPortOverPty, BytesPassBothWaysUnchangedAndInOrder)
{
    PtyEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());

    const auto out = everyByteValue(8);
    port.Write(out);
    ASSERT_TRUE(port.WaitForOutputEmpty(10000));
    EXPECT_EQ(peer.read(out.size()), out);

    QByteArray received;
    int events = 0;
    Qt::HANDLE eventThread = nullptr;
    port.OnRxData = [&](QObject* sender) {
        EXPECT_EQ(sender, &port);
        ++events;
        eventThread = QThread::currentThreadId();
        received += port.ReadAll();
    };
    const auto in = everyByteValue(16);
    ASSERT_TRUE(peer.write(in));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= in.size(); }));
    EXPECT_EQ(received, in);
    EXPECT_GE(events, 1);
    EXPECT_EQ(eventThread, QThread::currentThreadId()); // the GUI thread
}

TEST_F(SerialPortOverPty, StuckOutputQueueIsCountedWaitedForAndPurged)
{
    PtyEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());
    pty.pause(); // nothing leaves the port's end any more

    // More than every buffer between the two ends can hold.
    QByteArray blob(1 << 20, 'q');
    for (qsizetype i = 0; i < blob.size(); i += 997)
        blob[i] = char(i / 997);
    port.Write(blob);
    EXPECT_GT(port.OutputQueueCount(), 0);
    EXPECT_FALSE(port.WaitForOutputEmpty(50));
    // A full buffer is no lost device: the port stays open with its bytes
    // once the event loop has run what the stuck writes left for it.
    int lost = 0;
    port.OnDeviceLost = [&](QObject*) { ++lost; };
    ASSERT_TRUE(WindowTest::ViaEventLoop(&port, [] {}));
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(lost, 0);

    pty.resume();
    const auto got = peer.read(blob.size(), std::chrono::seconds(30));
    EXPECT_TRUE(port.WaitForOutputEmpty(10000));
    EXPECT_EQ(port.OutputQueueCount(), 0);
    ASSERT_EQ(got.size(), blob.size());
    EXPECT_EQ(got, blob);

    pty.pause();
    port.Write(blob);
    ASSERT_GT(port.OutputQueueCount(), 0);
    port.Purge();
    EXPECT_EQ(port.OutputQueueCount(), 0);
    EXPECT_TRUE(port.WaitForOutputEmpty(0));
    pty.resume();
}

TEST_F(SerialPortOverPty, PseudoTerminalReportsNoModemLines)
{
    EXPECT_FALSE(port.ModemLineState().has_value());
    EXPECT_TRUE(port.Active()); // the refused query is no port failure
}

TEST_F(SerialPortOverPty, LineSettingsChangeOnTheOpenPort)
{
    // A pty takes speed changes at 8N1; the port stays open and working.
    for (int ordinal : {0, 6, 12, 17}) {
        port.setBaudRateIndex(ordinal);
        EXPECT_EQ(Ordinal(port.BaudRate()), ordinal);
    }
    port.setFlowControl(FlowControl::None);
    EXPECT_TRUE(port.Active());
    PtyEnd peer(pty.b());
    port.Write(QByteArray("ok"));
    EXPECT_EQ(peer.read(2), QByteArray("ok"));
}

TEST_F(SerialPortOverPty, PeerThatDisappearsClosesThePortAndRefusesWritesUntilReopened)
{
    PtyEnd peer(pty.b());
    int events = 0;
    QByteArray got;
    port.OnRxData = [&](QObject*) {
        ++events;
        got += port.ReadAll();
    };
    QStringList lost;
    port.OnDeviceLost = [&](QObject* sender) {
        EXPECT_EQ(sender, &port);
        EXPECT_FALSE(port.Active());
        lost << port.LostDevice();
    };
    ASSERT_TRUE(peer.write("x"));
    ASSERT_TRUE(waitUntil([&] { return events > 0; }));

    peer.close();
    pty.stop();
    ASSERT_TRUE(waitUntil([&] { return !port.Active(); }));
    EXPECT_EQ(lost, QStringList{pty.a()});
    EXPECT_TRUE(port.DeviceLost());
    EXPECT_EQ(port.LostUnsent(), 0);
    EXPECT_EQ(got, "x");
    EXPECT_EQ(port.OutputQueueCount(), 0);
    // Bytes for the vanished device are refused aloud, not dropped.
    EXPECT_THROW(port.Write(QByteArray("lost")), SerialDeviceLostError);
    EXPECT_THROW(port.WaitForOutputEmpty(0), SerialDeviceLostError);

    // Closing (a disconnect) or opening again forgets the loss.
    port.setActive(false);
    EXPECT_FALSE(port.DeviceLost());
    EXPECT_EQ(port.LostDevice(), QString());
    port.Write(QByteArray("quiet"));
    EXPECT_TRUE(port.WaitForOutputEmpty(0));
}

TEST_F(SerialPortOverPty, SettingTheOpenDeviceRefusesChangesNothing)
{
    // A pty keeps no parity and no 7-bit characters: the device refuses.
    port.setBaudRate(BaudRate::Baud115200);
    const auto before = port.LineSettings();
    for (auto change : std::initializer_list<std::function<void()>>{
             [&] { port.setParity(Parity::Even); },
             [&] { port.setDataBits(DataBits::Seven); },
         }) {
        EXPECT_THROW(change(), std::runtime_error);
        EXPECT_EQ(port.LineSettings(), before);
        EXPECT_TRUE(port.Active());
    }
    // A refused value does not poison the next change.
    port.setBaudRate(BaudRate::Baud9600);
    EXPECT_EQ(port.BaudRate(), BaudRate::Baud9600);
    PtyEnd peer(pty.b());
    port.Write(QByteArray("still 8N1"));
    EXPECT_EQ(peer.read(9), QByteArray("still 8N1"));
}

TEST_F(SerialPortOverPty, ErrorInTheReceiveHandlerIsReportedAndReceivingGoesOn)
{
    Recorders::Clear();
    PtyEnd peer(pty.b());
    QByteArray got;
    port.OnRxData = [&](QObject*) {
        got += port.ReadAll();
        if (got.startsWith("bad"))
            throw std::runtime_error("capture file is full");
    };
    ASSERT_TRUE(peer.write("bad"));
    ASSERT_TRUE(waitUntil([&] { return !Recorders::Exceptions().isEmpty(); }));
    EXPECT_EQ(Recorders::Exceptions(), QStringList{"capture file is full"});
    got.clear();
    ASSERT_TRUE(peer.write("good"));
    ASSERT_TRUE(waitUntil([&] { return got == "good"; }));
    EXPECT_TRUE(port.Active());
    Recorders::Clear();
}
