// The Serial kind in the real window on a real port: one end of a socat pty
// pair (8N1), the test playing the device on the other end.
#include "window/MemoPelux.h"
#include "platform/SerialPort.h"
#include "support/PtyPair.h"
#include "support/SerialWindow.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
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
            received += w->rxString();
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
    EXPECT_EQ(w->form()->ConnectionPortName->text(), pty.a());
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
    EXPECT_TRUE(w->form()->ReceiveMemo->toPlainText().endsWith("one\ntwo\nthree"))
        << w->form()->ReceiveMemo->toPlainText().toStdString();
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
    w->form()->ConnectionEnabled->setChecked(false);
    EXPECT_FALSE(port().Active());
    sendBuffer("nothing");
    // The pty end is free again: another program may open it.
    SystemSerialPort other;
    other.setDevice(pty.a());
    other.setActive(true);
    other.Write(QByteArray("other"));
    EXPECT_EQ(peer.read(5), QByteArray("other")) << "the unticked kind sent something";
    other.setActive(false);

    w->form()->ConnectionEnabled->setChecked(true);
    ASSERT_TRUE(port().Active());
    sendBuffer("back");
    EXPECT_EQ(peer.read(4), QByteArray("back"));
}

// What a device that goes away leaves behind, for both kinds on the port:
// red lamps, and an error for every send until the kind connects again.
TEST_F(SerialKindOverPty, DeviceThatGoesAwayTurnsTheLampsRedAndSendsReportIt)
{
    const QColor Red(255, 0, 0);
    auto lamps = [&] {
        return std::pair(w->form()->Status1Shape->brushColor(), w->form()->Status2Shape->brushColor());
    };
    struct Case {
        const char* kind;
        QByteArray section; // after "Device=<pty>"
        void (MainWindow::*select)(QObject*);
        QList<QObject*> senders; // Send, and Read and Write where the kind has them
    };
    const Case cases[] = {
        {"Serial", "[Serial]\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n",
         &MainWindow::SerialMenuClick, {w->form()->ButtonSend}},
        {"MBOverSerial",
         "[MBOverSerial]\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n"
         "Slave=1\nRegAlt=1\nRegSent=1\n",
         &MainWindow::MBOverSerialMenuClick, {w->form()->ButtonSend, w->form()->ButtonRead, w->form()->ButtonWrite}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PtyPair line;
        ASSERT_TRUE(line.ok());
        PtyEnd device(line.b());
        auto section = c.section;
        section.insert(section.indexOf('\n') + 1, "Device=" + line.a().toUtf8() + "\n");
        writeSettings(section);
        (w.get()->*c.select)(w.get());
        ASSERT_TRUE(port().Active());
        w->ShowStatusByShapeColor(w->form()->Status1Shape, StatusGreen);
        w->ShowStatusByShapeColor(w->form()->Status2Shape, StatusGreen);

        device.close();
        line.stop();
        ASSERT_TRUE(waitUntil([&] { return !port().Active(); }));
        EXPECT_EQ(lamps(), std::pair(Red, Red));
        EXPECT_TRUE(Recorders::Messages().isEmpty()) << "nothing was on its way, nothing to tell";
        w->TimerConnectionStatusTimer(w.get());
        EXPECT_EQ(lamps(), std::pair(Red, Red)) << "a status tick undid the red lamps";
        EXPECT_EQ(w->form()->ConnectionPortName->text(), line.a());

        // Send, Read and Write as the user clicks them: each reports the
        // lost device and how much of it went out.
        w->Send().ActiveMemo()->setPlainText(QStringLiteral("hello"));
        for (QObject* sender : c.senders) {
            Recorders::Clear();
            QTest::mouseClick(qobject_cast<QWidget*>(sender), Qt::LeftButton);
            ASSERT_EQ(Recorders::Exceptions().size(), 1) << sender->objectName().toStdString();
            const auto text = Recorders::Exceptions().front();
            EXPECT_TRUE(text.startsWith("Serial device " + line.a() + " is gone; ")) << text.toStdString();
            if (sender == w->form()->ButtonSend && QByteArray(c.kind) == "Serial") {
                EXPECT_TRUE(text.endsWith("none of the 5 bytes were sent.")) << text.toStdString();
            }
            EXPECT_EQ(lamps(), std::pair(Red, Red)) << sender->objectName().toStdString();
        }
        Recorders::Clear();
        // Unticking the box is the user's own choice: from then on a send is
        // quiet again, as on any closed port.
        w->form()->ConnectionEnabled->setChecked(false);
        sendBuffer("quiet");
        EXPECT_TRUE(Recorders::Exceptions().isEmpty());
        EXPECT_TRUE(Recorders::Messages().isEmpty());
    }
}
