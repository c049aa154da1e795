// The Serial connection kind in the real window, on the serial-port double:
// what its section of the settings file puts into the port, when it opens
// the configuration instead, its lamps, and its send and receive paths.
#include "core/IniFile.h"
#include "connections/SerialConnection.h"
#include "support/FakeSerialPort.h"
#include "support/SerialWindow.h"
#include "support/TextFiles.h"

#include <QTemporaryDir>
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QColor Red(255, 0, 0), Green(0, 255, 0);

class SerialKindTest : public SerialWindowTest {
protected:
    void SetUp() override { makeWindow(); }
    void makeWindow()
    {
        SerialWindowTest::makeWindow();
        port = new FakeSerialPort;
        w->setSerialPort(port);
        w->timerConnectionStatus()->stop(); // the tests tick it themselves
    }
    void TearDown() override { EXPECT_TRUE(Recorders::Exceptions().isEmpty()); }

    SerialConnection& kind() { return static_cast<SerialConnection&>(w->Kind(SerialKind)); }
    std::vector<int> indexes()
    {
        auto& k = kind();
        return {k.SerialBaudIndex, k.SerialDataIndex, k.SerialStopIndex, k.SerialParityIndex,
                k.SerialControlIndex};
    }

    FakeSerialPort* port = nullptr;
};

} // namespace

TEST_F(SerialKindTest, SectionReachesThePortAndConnectsOnItsDevice)
{
    writeSettings("[serial]\nDevice=/dev/ttyTest\nBaudIndex=12\nDataIndex=1\nStopIndex=2\n"
                  "ParityIndex=3\nControlIndex=2\n");
    // The port is still open on another device (the other serial kind's).
    port->setDevice("/dev/ttyOther");
    port->setActive(true);

    w->SerialMenuClick(w.get());

    EXPECT_EQ(port->settingsDialogRuns, 0);
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(port->openedDevice, "/dev/ttyTest");
    EXPECT_EQ(port->openedSettings,
              (SerialLineSettings{BaudRate::Baud115200, DataBits::Seven, StopBits::Two,
                                  Parity::Mark, FlowControl::Hardware}));
    EXPECT_EQ(indexes(), (std::vector<int>{12, 1, 2, 3, 2}));
    auto* ui = w->form();
    EXPECT_EQ(ui->ConnectionPortName->text(), "/dev/ttyTest");
    EXPECT_EQ(ui->ConnectionPortName->EditLabel()->text(), "Serial Port:");
    EXPECT_EQ(ui->Status1Label->text(), "CTS");
    EXPECT_EQ(ui->Status2Label->text(), "DSR");
    for (QWidget* shown : {(QWidget*)ui->Status1Label, (QWidget*)ui->Status1Shape,
                           (QWidget*)ui->Status2Label, (QWidget*)ui->Status2Shape})
        EXPECT_FALSE(shown->isHidden()) << qPrintable(shown->objectName());
    EXPECT_TRUE(ui->ButtonSend->isEnabled());
    EXPECT_TRUE(ui->ButtonRead->isHidden());

    // Saved as it was loaded.
    {
        IniFile ini(Settings::SettingsFilePath(w->configDir()));
        kind().SerialBaudIndex = 17;
        kind().SaveConfig(ini);
        ini.UpdateFile();
    }
    const IniFile saved(Settings::SettingsFilePath(w->configDir()));
    EXPECT_EQ(saved.ReadString("Serial", "Device", "?"), "/dev/ttyTest");
    EXPECT_EQ(saved.ReadInteger("Serial", "BaudIndex", -9), 17);
    EXPECT_EQ(saved.ReadInteger("Serial", "ControlIndex", -9), 2);
}

TEST_F(SerialKindTest, IncompleteOrUnusableSectionOpensTheConfigurationInstead)
{
    struct Case {
        const char* name;
        QByteArray section;
        bool failOpen;
        std::vector<int> indexes; // as loaded, before the dialog
        BaudRate baud;            // what the port holds then
    };
    const Case cases[] = {
        {"no ControlIndex", "Device=/dev/ttyA\nBaudIndex=8\nDataIndex=0\nStopIndex=0\nParityIndex=2\n",
         false, {8, 0, 0, 2, -1}, BaudRate::Baud19200},
        {"no Device", "BaudIndex=8\nDataIndex=0\nStopIndex=0\nParityIndex=2\nControlIndex=1\n", false,
         {8, 0, 0, 2, 1}, BaudRate::Baud19200},
        {"BaudIndex not a number", "Device=/dev/ttyA\nBaudIndex=abc\nDataIndex=0\nStopIndex=0\n"
         "ParityIndex=2\nControlIndex=1\n", false, {-1, 0, 0, 2, 1}, BaudRate::Baud9600},
        {"BaudIndex past the list", "Device=/dev/ttyA\nBaudIndex=18\nDataIndex=0\nStopIndex=0\n"
         "ParityIndex=2\nControlIndex=1\n", false, {18, 0, 0, 2, 1}, BaudRate::Baud9600},
        {"device cannot be opened", "Device=/dev/ttyA\nBaudIndex=8\nDataIndex=0\nStopIndex=0\n"
         "ParityIndex=2\nControlIndex=1\n", true, {8, 0, 0, 2, 1}, BaudRate::Baud19200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeWindow();
        writeSettings("[Serial]\n" + c.section);
        port->failOpen = c.failOpen;
        bool ran = false;
        port->settingsDialog = [&](SerialPort& p) {
            ran = true;
            EXPECT_FALSE(p.Active()) << "the configuration closes the port first";
            EXPECT_EQ(indexes(), c.indexes);
            // What the section held reached the port all the same.
            EXPECT_EQ(p.Parity(), Parity::Even);
            EXPECT_EQ(p.BaudRate(), c.baud);
            // The user picks a device that opens.
            port->failOpen = false;
            p.setDevice("/dev/ttyChosen");
            p.setFlowControl(FlowControl::XonXoff);
            return true;
        };
        w->SerialMenuClick(w.get());
        EXPECT_TRUE(ran);
        EXPECT_EQ(port->settingsDialogRuns, 1);
        ASSERT_TRUE(port->Active());
        EXPECT_EQ(port->openedDevice, "/dev/ttyChosen");
        EXPECT_EQ(kind().SerialDevice, "/dev/ttyChosen");
        // The kind takes what the port holds after the dialog.
        EXPECT_EQ(indexes(), (std::vector<int>{Ordinal(c.baud), 0, 0, 2, 1}));
        EXPECT_EQ(w->form()->ConnectionPortName->text(), "/dev/ttyChosen");
    }
}

TEST_F(SerialKindTest, NeverConfiguredAndCancelledTakesThePortsDefaults)
{
    // A machine with a USB adapter beside its built-in ports: the port
    // offers the adapter, not a Windows name.
    QTemporaryDir dev;
    for (const char* name : {"ttyS0", "ttyS1", "ttyACM0", "ttyUSB1"})
        TextFiles::Write(dev.filePath(QString::fromLatin1(name)), {});
    SetSerialDeviceDirectory(dev.path());
    port = new FakeSerialPort;
    SetSerialDeviceDirectory(QStringLiteral("/dev"));
    w->setSerialPort(port);
    const QString offered = dev.filePath(QStringLiteral("ttyUSB1"));

    port->settingsDialog = [&](SerialPort&) {
        // The connects before the dialog had no device: nothing opened, and
        // the bar names the selected kind, without a device or lamps.
        EXPECT_EQ(port->opens, 0);
        EXPECT_EQ(w->form()->ConnectionPortName->text(), "");
        EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), "Serial Port:");
        EXPECT_TRUE(w->form()->Status1Shape->isHidden());
        return false;
    };
    w->SerialMenuClick(w.get());
    EXPECT_EQ(port->settingsDialogRuns, 1);
    EXPECT_EQ(kind().SerialDevice, offered);
    EXPECT_EQ(indexes(), (std::vector<int>{6, 0, 0, 0, 0}));
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(port->openedDevice, offered);
    EXPECT_EQ(port->openedSettings, SerialLineSettings{});
}

TEST_F(SerialKindTest, StatusShowsCtsAndDsrWhenThePortCanTell)
{
    writeSerialSection("/dev/ttyA");
    w->SerialMenuClick(w.get());
    ASSERT_TRUE(port->Active());
    auto lamps = [&] {
        return std::pair(w->form()->Status1Shape->brushColor(), w->form()->Status2Shape->brushColor());
    };
    struct Case {
        bool cts, dsr;
        QColor first, second;
    };
    for (const Case c : {Case{true, false, Green, Red}, Case{false, true, Red, Green},
                         Case{true, true, Green, Green}, Case{false, false, Red, Red}}) {
        port->modemLines = ModemLines{c.cts, c.dsr};
        w->TimerConnectionStatusTimer(w->timerConnectionStatus());
        EXPECT_EQ(lamps(), std::pair(c.first, c.second)) << c.cts << c.dsr;
    }
    port->modemLines = ModemLines{true, true};
    w->TimerConnectionStatusTimer(w->timerConnectionStatus());
    const auto before = lamps();

    // A port without modem lines, or a closed one, leaves the lamps alone.
    port->modemLines.reset();
    w->TimerConnectionStatusTimer(w->timerConnectionStatus());
    EXPECT_EQ(lamps(), before);
    port->modemLines = ModemLines{false, false};
    w->form()->ConnectionEnabled->setChecked(false);
    w->TimerConnectionStatusTimer(w->timerConnectionStatus());
    EXPECT_EQ(lamps(), before);
}

TEST_F(SerialKindTest, SendWritesTheBufferOnceAndDropsItWhileTheQueueIsBusy)
{
    writeSerialSection("/dev/ttyA");
    w->SerialMenuClick(w.get());
    ASSERT_TRUE(port->Active());

    sendBuffer(QByteArray("\x00\x01\xfe\xff" "AB", 6));
    EXPECT_EQ(port->written, QByteArray("\x00\x01\xfe\xff" "AB", 6));
    EXPECT_EQ(port->writes, 1);

    port->queued = 3; // the first send is still on its way
    sendBuffer("second");
    EXPECT_EQ(port->writes, 1);
    port->queued = 0;

    sendBuffer(QByteArray()); // an empty buffer writes nothing
    EXPECT_EQ(port->writes, 1);
    EXPECT_TRUE(Recorders::Messages().isEmpty());

    // Unticking the enable box purges and closes the port: nothing goes out.
    w->form()->ConnectionEnabled->setChecked(false);
    EXPECT_FALSE(port->Active());
    EXPECT_GE(port->purges, 1);
    sendBuffer("late");
    EXPECT_EQ(port->writes, 1);
    w->form()->ConnectionEnabled->setChecked(true);
    EXPECT_TRUE(port->Active());
    sendBuffer("again");
    EXPECT_EQ(port->written.right(5), "again");
}

TEST_F(SerialKindTest, ReceiveReadsAllWaitingBytesInOneChunkUntilDisconnected)
{
    writeSerialSection("/dev/ttyA");
    w->SerialMenuClick(w.get());
    ASSERT_TRUE(port->Active());

    port->receive(QByteArray("\x02" "abc\r\n", 6));
    EXPECT_EQ(w->rxString(), QByteArray("\x02" "abc\r\n", 6));
    EXPECT_TRUE(port->ReadAll().isEmpty()) << "the handler reads everything waiting";

    w->GenericMenuClick(w.get()); // switching away detaches the handler
    EXPECT_FALSE(port->OnRxData);
    EXPECT_FALSE(port->Active());
}

TEST_F(SerialKindTest, LostDeviceTellsWhatDidNotGoOutAndRefusesSendsUntilConnectedAgain)
{
    writeSerialSection("/dev/ttyUSB7");
    w->SerialMenuClick(w.get());
    ASSERT_TRUE(port->Active());
    port->modemLines = ModemLines{true, true};
    w->TimerConnectionStatusTimer(w->timerConnectionStatus());

    sendBuffer("0123456789");
    port->queued = 4; // still on their way when the adapter is pulled
    port->vanish();
    EXPECT_FALSE(port->Active());
    EXPECT_EQ(w->form()->Status1Shape->brushColor(), Red);
    EXPECT_EQ(w->form()->Status2Shape->brushColor(), Red);
    EXPECT_EQ(Recorders::Messages(),
              QStringList{"Serial device /dev/ttyUSB7 is gone; 4 bytes written to it were not sent."});

    struct Case {
        QByteArray bytes;
        const char* error;
    };
    for (const auto& c : {Case{"abc", "Serial device /dev/ttyUSB7 is gone; none of the 3 bytes were sent."},
                          Case{"", "Serial device /dev/ttyUSB7 is gone; nothing was sent."}}) {
        try {
            sendBuffer(c.bytes);
            ADD_FAILURE() << "a send into the lost device passed without a word";
        } catch (const SerialDeviceLostError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(port->written, "0123456789");

    // The device is back: ticking the box again connects and sends as before.
    port->queued = 0;
    w->form()->ConnectionEnabled->setChecked(false);
    sendBuffer("quiet"); // unticked: a closed port the user chose
    w->form()->ConnectionEnabled->setChecked(true);
    ASSERT_TRUE(port->Active());
    EXPECT_FALSE(port->DeviceLost());
    sendBuffer("back");
    EXPECT_EQ(port->written, "0123456789back");
    EXPECT_EQ(Recorders::Messages().size(), 1);
}
