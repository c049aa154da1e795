// Each connection kind built without the main window, against a recording
// ConnectionHost, talking to real peers where it has one.
#include "connections/DriverSpoolConnection.h"
#include "connections/GenericConnection.h"
#include "connections/MBOverIPConnection.h"
#include "connections/MBOverSerialConnection.h"
#include "connections/SerialConnection.h"
#include "connections/TcpIpConnection.h"
#include "modbus/modbus_client_peer.h"
#include "support/CupsServer.h"
#include "support/RawTcpPeer.h"
#include "support/RecordingHost.h"
#include "support/Recorders.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Turns hex text into the bytes it spells. The expectations below compare the .toHex() of both
// sides, so a failure prints readable hex instead of raw binary.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// A serial kind's section with every parameter present.
void WriteSerialSection(const RecordingHost& host, const QString& section, const QString& device)
{
    // The section is written into the host's own settings, the same ones LoadConfig reads.
    // UpdateFile is called at the end so that the following load sees the values.
    IniFile ini = host.settings();
    ini.WriteString(section, "Device", device);
    // Setting all five index parameters to 0 makes the section complete, so LoadConfig connects at
    // once instead of opening the configuration, as an empty section does further down.
    for (const char* key : {"BaudIndex", "DataIndex", "StopIndex", "ParityIndex", "ControlIndex"})
        ini.WriteInteger(section, key, 0);
    ini.UpdateFile();
}

TEST(GenericOnHostDouble, LoadingConnectsAndTheBarNamesGenericWithBothLampsHidden)
{
    RecordingHost host;
    GenericConnection kind(host);
    host.kind = &kind;
    // Both lamps start out shown and captioned, so the test can see that loading the Generic kind
    // hides them and resets their captions to None.
    host.SetLamp(1, "CTS", true);
    host.SetLamp(2, "DSR", true);

    // The sender argument is null because the kind is driven directly rather than from a widget.
    kind.LoadConfig(nullptr);

    EXPECT_EQ(host.calls, QStringList{"CurConnect"});
    EXPECT_EQ(host.portLabel, "Generic Port:");
    EXPECT_EQ(host.portText, "Generic");
    EXPECT_TRUE(host.sendEnabled);
    for (const auto& lamp : host.lamps) {
        EXPECT_FALSE(lamp.shown);
        EXPECT_EQ(lamp.caption, "None");
    }
    // Generic has no peer: a send is accepted and nothing ever arrives in received.
    host.sendBytes = "ignored";
    kind.SendBuffer(nullptr);
    EXPECT_TRUE(host.received.isEmpty());
}

TEST(SerialOnHostDouble, ConnectOpensTheSharedPortNamesItAndTheLampsFollowTheModemLines)
{
    RecordingHost host;
    SerialConnection kind(host);
    host.kind = &kind;
    // A complete section, so the load opens the host's shared port on the device named here.
    WriteSerialSection(host, "Serial", "/dev/fake-serial");

    kind.LoadConfig(nullptr);

    ASSERT_TRUE(host.port.Active());
    EXPECT_EQ(host.port.openedDevice, "/dev/fake-serial");
    EXPECT_EQ(host.portLabel, "Serial Port:");
    EXPECT_EQ(host.portText, "/dev/fake-serial");
    EXPECT_EQ(host.lamps[0].caption, "CTS");
    EXPECT_EQ(host.lamps[1].caption, "DSR");
    EXPECT_TRUE(host.lamps[0].shown && host.lamps[1].shown);

    // Status copies the port's modem lines into the lamps. CTS drives lamp 0 and DSR drives lamp
    // 1; true gives green and false gives red.
    host.port.modemLines = ModemLines{.cts = true, .dsr = false};
    kind.Status(nullptr);
    EXPECT_EQ(host.lamps[0].state, StatusGreen);
    EXPECT_EQ(host.lamps[1].state, StatusRed);

    // What the device sends arrives as one chunk; what is sent goes out as is.
    host.port.receive(QByteArray("ab\0\xff\r\n", 6));
    // The chunk holds a NUL, 0xFF and CR LF. A delivery cut at the zero byte, or one that changed
    // the high byte, would fail this size or the comparison after it.
    ASSERT_EQ(host.received.size(), 1);
    EXPECT_EQ(host.received[0], QByteArray("ab\0\xff\r\n", 6));
    host.sendBytes = "AT\r";
    kind.SendBuffer(nullptr);
    EXPECT_EQ(host.port.written, "AT\r");
}

// Loading a serial kind's section: missing parameters ask the user at once; a
// port that will not open asks the user instead of failing, and the choice
// made there connects.
TEST(SerialOnHostDouble, LoadThatCannotConnectOpensTheConfigurationInstead)
{
    // Both serial kinds share this load path. Each case runs the same steps against a fresh host,
    // and SCOPED_TRACE names the section in any failure.
    struct Case {
        const char* section;
        std::function<std::unique_ptr<Connection>(ConnectionHost&)> make;
    } cases[] = {
        {"Serial", [](ConnectionHost& h) { return std::make_unique<SerialConnection>(h); }},
        {"MBOverSerial", [](ConnectionHost& h) { return std::make_unique<MBOverSerialConnection>(h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        RecordingHost host;
        const auto kind = c.make(host);
        host.kind = kind.get();
        // The dialog stub picks a device and confirms. settingsDialogRuns counts how often the
        // kind opened it.
        host.port.settingsDialog = [](SerialPort& p) {
            p.setDevice("/dev/chosen");
            return true;
        };

        // With an empty section the configuration opens first, followed by a disconnect and a
        // connect that use the device the dialog chose.
        kind->LoadConfig(nullptr);   // empty section
        EXPECT_EQ(host.calls, (QStringList{"CurConfig", "CurDisconnect", "CurConnect"}));
        EXPECT_EQ(host.port.settingsDialogRuns, 1);
        EXPECT_EQ(host.port.openedDevice, "/dev/chosen");

        WriteSerialSection(host, c.section, "/dev/unplugged");
        host.calls.clear();
        // The port is closed and its next open is made to fail, so the device from the now
        // complete section cannot connect.
        host.port.setActive(false);
        host.port.failOpen = true;
        // This time the dialog also clears the failure, so the reconnect after it succeeds on
        // /dev/replugged.
        host.port.settingsDialog = [&host](SerialPort& p) {
            host.port.failOpen = false;
            p.setDevice("/dev/replugged");
            return true;
        };
        // The failed open must not escape as an exception. The call order shows the connect
        // attempt, then the configuration, then the reconnect.
        EXPECT_NO_THROW(kind->LoadConfig(nullptr));
        EXPECT_EQ(host.calls, (QStringList{"CurConnect", "CurConfig", "CurDisconnect", "CurConnect"}));
        EXPECT_EQ(host.port.openedDevice, "/dev/replugged");
        EXPECT_EQ(host.portText, "/dev/replugged");
    }
}

TEST(MBOverSerialOnHostDouble, RequestsAreFramedOnTheSharedPortAndTheAnswerFillsTheValueField)
{
    RecordingHost host;
    MBOverSerialConnection kind(host);
    // The device is set directly instead of through the settings. Connect alone opens the port and
    // shows the Modbus read widgets.
    kind.MBSerialDevice = "/dev/fake-rtu";
    kind.Connect(nullptr);
    ASSERT_TRUE(host.port.Active());
    EXPECT_EQ(host.portLabel, "MBSerial Port:");
    EXPECT_FALSE(host.widgets.read->isHidden());

    const ModbusFields::Widgets& f = host.widgets;
    // The expected frame below is what SendBuffer builds from slave 1, register $0001, big-endian
    // order and the three bytes sent.
    f.slave->setText("1");
    f.registerSent->setText("$0001");
    f.bigEndian->setChecked(true);
    host.sendBytes = "ABC";
    kind.SendBuffer(nullptr);
    EXPECT_EQ(host.port.written.toHex(), Hex("0110000100020342410043823e").toHex()) << "pairs swapped, CRC last";

    // Cleared so that the next comparison sees only the read request.
    host.port.written.clear();
    f.registerAlt->setText("$0001");
    f.format->setCurrentIndex(ValueFormats::U16Hex);
    kind.SendAltBuffer(f.read);
    EXPECT_EQ(host.port.written.toHex(), Hex("010300010001d5ca").toHex());

    const QByteArray answer = Hex("0103021234b533");
    // The answer arrives in two receives of 4 and 3 bytes. The value field can only show $1234 if
    // the kind gathers the whole frame first.
    host.port.receive(answer.left(4));
    host.port.receive(answer.mid(4));
    EXPECT_EQ(f.value->text(), "$1234");
    EXPECT_EQ(host.lamps[0].state, StatusGreen);
    EXPECT_EQ(host.allReceived(), answer) << "every byte of the answer reaches the view";
}

TEST(MBOverIPOnHostDouble, ReadShowsTheRegistersOfALoopbackPeer)
{
    peer::RegisterBank bank;
    bank.regs[0x1FF] = 0xC080;   // register $0200: wire address $01FF
    bank.regs[0x200] = 0x1234;
    // A loopback peer that answers from the register bank and keeps every request it receives.
    peer::ScriptedPeer device {[&bank](const peer::Bytes& r, peer::Connection& c) { bank(r, c); }};
    RecordingHost host;
    MBOverIPConnection kind(host);
    kind.MBIPHost = "127.0.0.1";
    // The peer listens on a port of its own, which the kind takes as its port.
    kind.MBIPPort = device.port();
    const ModbusFields::Widgets& f = host.widgets;
    f.slave->setText("7");
    f.registerAlt->setText("$0200");
    f.format->setCurrentIndex(ValueFormats::U32Hex);

    kind.Connect(nullptr);
    EXPECT_EQ(host.portText, "127.0.0.1");
    // Connect copies the slave field into the client's unit id.
    EXPECT_EQ(kind.ModBusOverIPClient().UnitID, 7);
    kind.SendAltBuffer(f.read);

    EXPECT_EQ(f.value->text(), "$C0801234");
    EXPECT_EQ(host.received, QList<QByteArray>{Hex("c0801234")}) << "the register bytes in one delivery";
    EXPECT_EQ(host.lamps[0].state, StatusGreen);
    ASSERT_EQ(device.requests().size(), 1u);
    // Byte 6 of the request the peer received holds the unit id, here 7 from the slave field.
    EXPECT_EQ(device.requests()[0][6], 7) << "unit id from the slave field";

    // The slave field follows into the client only while the kind is selected.
    host.current = false;
    f.slave->setText("9");
    EXPECT_EQ(kind.ModBusOverIPClient().UnitID, 7);
    host.current = true;
    f.slave->setText("11");
    EXPECT_EQ(kind.ModBusOverIPClient().UnitID, 11);
}

TEST(NetworkKindsOnHostDouble, ConfigTakesTheHostAndPortOfTheDialogAndReconnects)
{
    RecordingHost host;
    TcpIpConnection tcp(host);
    MBOverIPConnection mbip(host);
    // One host serves both kinds. Each case reads its own kind's host and port fields through the
    // lambdas.
    struct Case {
        Connection& kind;
        const char* caption;
        std::function<QString()> hostOf;
        std::function<std::uint16_t()> portOf;
    } cases[] = {
        {tcp, "TCP/IP parameters", [&] { return tcp.TcpHost; }, [&] { return tcp.TcpPort; }},
        {mbip, "Modbus over IP parameters", [&] { return mbip.MBIPHost; }, [&] { return mbip.MBIPPort; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        host.calls.clear();
        // The port answer "$5F6" is hex text, which the kind turns into 0x5F6, that is 1526.
        host.hostPortAnswer = HostPort{"10.1.2.3", "$5F6"};
        c.kind.Config(nullptr);
        // Config disconnects, asks with the kind's own caption, then connects again with the new
        // values.
        EXPECT_EQ(host.calls, (QStringList{"CurDisconnect", QStringLiteral("AskHostPort ") + c.caption, "CurConnect"}));
        EXPECT_EQ(c.hostOf(), "10.1.2.3");
        EXPECT_EQ(c.portOf(), 0x5F6);

        // No answer means the dialog was cancelled; the values from the first round must stay.
        host.hostPortAnswer.reset();   // cancelled: nothing changes
        c.kind.Config(nullptr);
        EXPECT_EQ(c.hostOf(), "10.1.2.3");
        EXPECT_EQ(c.portOf(), 0x5F6);
    }
}

TEST(TcpIpOnHostDouble, ThePeersAnswerReachesReceivedInOneChunk)
{
    RawPeer device;
    // 13 bytes including CR LF, 0x80, 0xFF and a NUL. The length is given explicitly because the
    // literal contains a zero byte.
    const QByteArray answer("hello\r\n\x80\xff\0end", 13);
    device.setReply([&](const QByteArray&) { return answer; });
    RecordingHost host;
    TcpIpConnection kind(host);
    kind.TcpHost = "127.0.0.1";
    kind.TcpPort = device.port();
    kind.Connect(nullptr);
    EXPECT_EQ(device.accepted(), 0) << "connecting opens nothing";

    host.sendBytes = "ping";
    kind.SendBuffer(nullptr);
    ASSERT_TRUE(device.waitReceived(0, 4));
    EXPECT_EQ(device.received(0), "ping");
    // Status is polled until the reply appears in received, for at most ten seconds; the whole
    // reply must then have arrived as a single chunk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            kind.Status(nullptr);
            return !host.received.isEmpty();
        },
        10000));
    EXPECT_EQ(host.received, QList<QByteArray>{answer});
}

class DriverSpoolOnHostDouble : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A private CUPS scheduler with a raw queue. The fixture stops at once, showing the
        // server's error text, if either cannot be set up.
        ASSERT_TRUE(cups.Started()) << cups.ErrorText().toStdString();
        ASSERT_TRUE(cups.AddQueue("raw")) << cups.ErrorText().toStdString();
        // Clears messages recorded by earlier tests, so the expectation below sees only this
        // test's messages.
        Recorders::Clear();
    }
    CupsServer cups;
    RecordingHost host;
    DriverSpoolConnection kind {host};
};

TEST_F(DriverSpoolOnHostDouble, SendPrintsTheBytesAndAMissingQueueIsReported)
{
    {
        IniFile ini = host.settings();
        ini.WriteString("DriverSpool", "Device", "raw");
        ini.UpdateFile();
    }
    kind.LoadConfig(nullptr);
    EXPECT_EQ(host.calls, QStringList{"CurConnect"});
    EXPECT_EQ(host.portText, "raw");

    host.sendBytes = QByteArray("\x1b@A\r\n\0", 6);
    kind.SendBuffer(nullptr);
    ASSERT_TRUE(cups.WaitUntilIdle("raw"));
    EXPECT_EQ(cups.Printed("raw"), host.sendBytes);

    // A queue name the server does not have. The send records the not-found message, and raw still
    // holds only the one job from before.
    kind.DriverSpoolDevice = "gone";
    kind.SendBuffer(nullptr);
    EXPECT_EQ(Recorders::Messages(), QStringList{DriverSpoolConnection::PrinterNotFoundText("gone")});
    EXPECT_EQ(cups.Jobs("raw").size(), 1);
}

TEST_F(DriverSpoolOnHostDouble, WithoutAStoredQueueTheBarEmptiesAndTheConfigurationOpens)
{
    // A stale text on the bar, so the test can see the load blank it.
    host.portText = "earlier";
    kind.LoadConfig(nullptr);   // nothing stored
    EXPECT_EQ(host.portText, "");
    EXPECT_EQ(host.calls, QStringList{"CurConfig"});
}

} // namespace
