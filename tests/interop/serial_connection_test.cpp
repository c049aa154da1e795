// The Serial kind in the real window on a real port: one end of a socat pty
// pair (8N1), the test playing the device on the other end.
#include "platform/SerialPort.h"
#include "support/PtyPair.h"
#include "support/SerialWindow.h"
#include "widgets/LabeledEdit.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

class SerialKindOverPty : public SerialWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        SerialWindowTest::SetUp();
        writeSerialSection(pty.a());
        w->SerialMenuClick(w.get());
        ASSERT_TRUE(port().Active());
        ASSERT_TRUE(peer.ok());
        // Every chunk the kind hands to the receive view, in order.
        auto kindHandler = port().OnRxData;
        ASSERT_TRUE(kindHandler);
        port().OnRxData = [this, kindHandler](QObject* s) {
            kindHandler(s);
            ++receiveEvents;
            received += w->RxString;
        };
    }
    void TearDown() override { EXPECT_TRUE(Recorders::Exceptions().isEmpty()); }

    SerialPort& port() { return w->serialPort(); }

    PtyPair pty;
    PtyEnd peer{pty.b()};
    QByteArray received;
    int receiveEvents = 0;
};

QByteArray allByteValues()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(char(255 - i));
    return out;
}

} // namespace

TEST_F(SerialKindOverPty, SendTextsReachTheOtherEndByteForByte)
{
    EXPECT_EQ(w->ui->ConnectionPortName->text(), pty.a());
    const auto bytes = allByteValues();
    sendBuffer(bytes);
    EXPECT_EQ(peer.read(bytes.size()), bytes);
    const QByteArray longest(2049, '\x5a');
    ASSERT_TRUE(port().WaitForOutputEmpty(10000));
    sendBuffer(longest);
    EXPECT_EQ(peer.read(longest.size()), longest);
}

TEST_F(SerialKindOverPty, BytesFromTheDeviceReachTheReceiveViewInOrder)
{
    ASSERT_TRUE(peer.write("one\r\ntwo\r\nthree"));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 15; }));
    w->FlushReceiveView();
    EXPECT_TRUE(w->ui->ReceiveMemo->toPlainText().endsWith("one\ntwo\nthree"))
        << w->ui->ReceiveMemo->toPlainText().toStdString();
    received.clear();

    QByteArray burst;
    for (int r = 0; r < 64; ++r)
        burst += allByteValues();
    ASSERT_TRUE(peer.write(burst));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= burst.size(); }));
    EXPECT_EQ(received, burst);
    // Read in chunks, not byte by byte.
    EXPECT_LT(receiveEvents, burst.size() / 64);
}

TEST_F(SerialKindOverPty, SendWhileTheQueueIsBusyIsDropped)
{
    pty.pause(); // the line stops carrying bytes
    const QByteArray backlog(1 << 20, 'b');
    port().Write(backlog);
    ASSERT_GT(port().OutputQueueCount(), 0);
    sendBuffer("dropped");
    pty.resume();

    EXPECT_EQ(peer.read(backlog.size(), std::chrono::seconds(30)), backlog);
    ASSERT_TRUE(port().WaitForOutputEmpty(10000));
    sendBuffer("after");
    EXPECT_EQ(peer.read(5), QByteArray("after")) << "the dropped text came through";
}

TEST_F(SerialKindOverPty, UntickingTheEnableBoxClosesThePort)
{
    w->ui->ConnectionEnabled->setChecked(false);
    EXPECT_FALSE(port().Active());
    sendBuffer("nothing");
    // The pty end is free again: another program may open it.
    SystemSerialPort other;
    other.setDevice(pty.a());
    other.setActive(true);
    other.Write(QByteArray("other"));
    EXPECT_EQ(peer.read(5), QByteArray("other")) << "the unticked kind sent something";
    other.setActive(false);

    w->ui->ConnectionEnabled->setChecked(true);
    ASSERT_TRUE(port().Active());
    sendBuffer("back");
    EXPECT_EQ(peer.read(4), QByteArray("back"));
}

TEST_F(SerialKindOverPty, DeviceThatDisappearsClosesThePortWithoutACrash)
{
    ASSERT_TRUE(peer.write("hi"));
    ASSERT_TRUE(waitUntil([&] { return received == "hi"; }));
    peer.close();
    pty.stop();
    ASSERT_TRUE(waitUntil([&] { return !port().Active(); }));
    // The kind goes on quietly on a closed port.
    sendBuffer("into the void");
    w->TimerConnectionStatusTimer(w.get());
    w->ui->ConnectionEnabled->setChecked(false);
    EXPECT_TRUE(Recorders::Messages().isEmpty());
}
