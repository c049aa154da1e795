// The Modbus-over-serial kind through the real window, on the port double:
// its settings section, the connection bar, the frames it writes and what an
// answer does to the lamps and the value field.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/IniFile.h"
#include "core/RtuFrames.h"
#include "core/Settings.h"
#include "connections/MBOverSerialConnection.h"
#include "support/FakeSerialPort.h"
#include "support/Recorders.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);

// Parses a hex string into raw bytes. QByteArray::fromHex skips characters that are not hex
// digits, so the spaces inside the expected frames below only group the bytes for the reader.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// The receive view's text in hexadecimal mode, lines joined.
std::string Shown(MainWindow& w)
{
    // FlushReceiveView runs first so that any bytes not yet put into ReceiveMemo are there before
    // its text is read. Newlines are then removed so a dump wrapped over several lines compares as
    // one string.
    w.FlushReceiveView();
    return w.form()->ReceiveMemo->toPlainText().remove(QLatin1Char('\n')).toStdString();
}
// Builds the text the receive view is expected to show in hexadecimal mode: each byte as a space
// and two lowercase hex digits, so bytes 0x01 0xA5 give " 01 a5".
std::string AsHexView(const QByteArray& bytes)
{
    QString out;
    for (char c : bytes)
        out += QStringLiteral(" %1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    return out.toStdString();
}

// Appends Rtu::Crc16 of the bytes, low byte first and then high byte. Answers fed to the port
// double are therefore complete frames, and a frame changed after this call no longer matches its
// CRC.
QByteArray WithCrc(QByteArray b)
{
    const std::uint16_t crc = Rtu::Crc16({reinterpret_cast<const std::uint8_t*>(b.constData()),
                                          static_cast<std::size_t>(b.size())});
    b.append(char(crc & 0xFF));
    b.append(char(crc >> 8));
    return b;
}

// A complete section. The first test shows these indices opening the port at 19200 baud, eight
// data bits, two stop bits, even parity and no flow control, with Slave and Value filling the
// shared edits.
const char* const FullSection =
    "[MBOverSerial]\n"
    "Device=/dev/rtu-test\n"
    "BaudIndex=8\nDataIndex=0\nStopIndex=2\nParityIndex=2\nControlIndex=0\n"
    "Slave=$01\nRegSent=$0001\nRegAlt=1\nValue=$1234\nBigEndian=0\n";

// Each test gets a fresh temporary config folder and a new MainWindow on a FakeSerialPort. The
// helpers call the window's handlers directly rather than clicking, so every request and every
// timer tick happens exactly where a test asks for it.
class RtuKindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Points the XDG configuration location at the temporary folder, so configuration looked
        // up through it lands there.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // Empties what earlier tests recorded, such as the exceptions checked through
        // Recorders::Exceptions.
        Recorders::Clear();
        w = std::make_unique<MainWindow>();
        // The port double and the config folder are set before FormActivate, so activation already
        // works with them.
        port = new FakeSerialPort;
        w->setSerialPort(port);
        w->setConfigDir(home.path() + QLatin1Char('/'));
        w->FormActivate(w.get());
    }

    // Truncates the settings file and replaces its whole content with text. It has to run before
    // Select, because selecting the kind is when the section is read.
    void WriteSettings(const char* text)
    {
        QFile f(Settings::SettingsFilePath(w->configDir()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Calls the menu handler with the real QAction, looked up by object name, as if the user had
    // chosen the menu entry.
    void Select() { w->MBOverSerialMenuClick(w->findChild<QAction*>(QStringLiteral("MBOverSerialMenu"))); }
    void SelectWith(const char* settings)
    {
        WriteSettings(settings);
        Select();
    }
    // The cast holds because Kind(MBOverSerialKind) is the serial Modbus connection. It gives the
    // tests the kind's loaded parameters and its Master state.
    MBOverSerialConnection& kind() { return static_cast<MBOverSerialConnection&>(w->Kind(MBOverSerialKind)); }
    // Swaps out everything the double recorded as written and leaves it empty, so each check sees
    // only the bytes of the request just made.
    QByteArray TakeWritten()
    {
        QByteArray out;
        out.swap(port->written);
        return out;
    }
    // 1 selects Status1Shape; any other n selects Status2Shape.
    QColor Lamp(int n) const { return (n == 1 ? w->form()->Status1Shape : w->form()->Status2Shape)->brushColor(); }
    void Read() { w->ButtonReadClick(w->form()->ButtonRead); }
    void Write() { w->ButtonWriteClick(w->form()->ButtonWrite); }
    // Copies text straight into the send buffer and sets the count, bypassing memo encoding.
    // CurSendBuffer is then called with ButtonSend as sender, as the Send button would.
    void Send(const QByteArray& text)
    {
        std::copy(text.begin(), text.end(), w->Send().SendData().begin());
        w->Send().SetSendCount(int(text.size()));
        w->CurSendBuffer(w->form()->ButtonSend);
    }
    // Runs the connection-status timer handler once by hand, so the tests count ticks instead of
    // waiting for real time.
    void Tick() { w->TimerConnectionStatusTimer(w->timerConnectionStatus()); }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
    FakeSerialPort* port = nullptr;
};

TEST_F(RtuKindTest, LoadedSectionOpensThePortAndSetsUpTheBar)
{
    // A format other than the first is chosen before connecting; the check further down shows that
    // connecting resets it to index 0.
    w->form()->ComboBoxConversion->setCurrentIndex(5);
    SelectWith(FullSection);
    auto* ui = w->form();

    // The checks that follow read what was opened, which means nothing unless the port really
    // opened.
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(port->openedDevice, "/dev/rtu-test");
    EXPECT_EQ(port->openedSettings, (SerialLineSettings{BaudRate::Baud19200, DataBits::Eight, StopBits::Two,
                                                       Parity::Even, FlowControl::None}));
    EXPECT_EQ(kind().MBSerialDevice, "/dev/rtu-test");
    EXPECT_EQ(kind().MBSerialStopIndex, 2);

    EXPECT_EQ(ui->ConnectionPortName->text(), "/dev/rtu-test");
    EXPECT_EQ(ui->ConnectionPortName->labelText(), "MBSerial Port:");
    EXPECT_EQ(ui->Status1Label->text(), "Answer");
    EXPECT_EQ(ui->Status2Label->text(), "Timeout OR Data-Qty");
    EXPECT_FALSE(ui->Status1Shape->isHidden());
    EXPECT_FALSE(ui->Status2Shape->isHidden());
    EXPECT_EQ(Lamp(1), Green);
    EXPECT_EQ(Lamp(2), Green);

    // Each shared edit must be visible and carry the tooltip this kind gives it.
    const std::pair<QWidget*, const char*> hints[] = {
        {ui->editRegisterAlt, "R/W Start Register"}, {ui->editRegisterValue, "R/W Value"},
        {ui->ComboBoxConversion, "Select Read Data Type"}, {ui->editRegisterSent, "Send Start Register"},
        {ui->editSlave, "Slave Id"}};
    for (const auto& [widget, hint] : hints) {
        EXPECT_FALSE(widget->isHidden()) << hint;
        EXPECT_EQ(widget->toolTip(), hint);
    }
    EXPECT_EQ(ui->ComboBoxConversion->currentIndex(), 0) << "connect selects the first format again";
    EXPECT_EQ(ui->CheckBoxChoice->text(), "Big Endian");
    EXPECT_FALSE(ui->CheckBoxChoice->isChecked());
    EXPECT_EQ(ui->GroupAlt->title(), "Read/Write registers");
    EXPECT_TRUE(ui->ButtonRead->isEnabled() && !ui->ButtonRead->isHidden());
    EXPECT_TRUE(ui->ButtonWrite->isEnabled() && !ui->ButtonWrite->isHidden());
    EXPECT_EQ(ui->editSlave->text(), "$01");
    EXPECT_EQ(ui->editRegisterValue->text(), "$1234");

    // Unticking the enable box closes the port and detaches the receive event.
    ui->ConnectionEnabled->setChecked(false);
    EXPECT_FALSE(port->Active());
    EXPECT_FALSE(port->OnRxData);
}

TEST_F(RtuKindTest, MissingDefaultsGiveTheEditDefaultsAndOpenTheDialog)
{
    // No section at all: the edits take their defaults, the dialog opens, and
    // whatever it leaves in the port becomes the kind's parameters.
    port->settingsDialog = [](SerialPort& p) {
        p.setDevice(QStringLiteral("/dev/chosen"));
        p.setBaudRateIndex(12);
        return true;
    };
    // With no section at all, Select fills the edits with defaults and runs the settings dialog
    // once.
    Select();
    EXPECT_EQ(port->settingsDialogRuns, 1);
    EXPECT_EQ(w->form()->editSlave->text(), "$01");
    EXPECT_EQ(w->form()->editRegisterSent->text(), "$0001");
    EXPECT_EQ(w->form()->editRegisterAlt->text(), "$0200");
    EXPECT_EQ(w->form()->editRegisterValue->text(), "$0000");
    EXPECT_TRUE(w->form()->CheckBoxChoice->isChecked());
    // The kind takes its parameters back from the port after the dialog: device and baud as the
    // dialog set them, and parity index 0 as it was left.
    EXPECT_EQ(kind().MBSerialDevice, "/dev/chosen");
    EXPECT_EQ(kind().MBSerialBaudIndex, 12);
    EXPECT_EQ(kind().MBSerialParityIndex, 0);
    EXPECT_EQ(port->openedDevice, "/dev/chosen");
}

TEST_F(RtuKindTest, IncompleteOrUnusableSectionsOpenTheDialogInsteadOfConnecting)
{
    struct Case {
        const char* what;
        const char* settings;
        bool failOpen;
    } cases[] = {
        {"no ControlIndex", "[MBOverSerial]\nDevice=/dev/x\nBaudIndex=6\nDataIndex=0\nStopIndex=0\nParityIndex=0\n", false},
        {"BaudIndex abc", "[MBOverSerial]\nDevice=/dev/x\nBaudIndex=abc\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n", false},
        {"BaudIndex past the list", "[MBOverSerial]\nDevice=/dev/x\nBaudIndex=18\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n", false},
        {"empty Device", "[MBOverSerial]\nDevice=\nBaudIndex=6\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n", false},
        {"device that cannot open", FullSection, true},
    };
    // Each case calls SetUp again, which builds a new window and port and clears the recorders.
    // The temporary folder stays the same, and WriteSettings overwrites its settings file.
    for (const Case& c : cases) {
        SetUp();
        port->failOpen = c.failOpen;
        // The dialog reports a cancel, so each case ends after one run. It also clears failOpen,
        // so any later open on this port succeeds.
        port->settingsDialog = [this](SerialPort&) {
            port->failOpen = false;
            return false;
        };
        SelectWith(c.settings);
        // Every broken section, and a device that refuses to open, must lead to exactly one dialog
        // run and raise no exception.
        EXPECT_EQ(port->settingsDialogRuns, 1) << c.what;
        EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << c.what;
    }
}

TEST_F(RtuKindTest, SaveWritesTheSectionFromTheKindAndTheSharedEdits)
{
    SelectWith(FullSection);
    w->form()->editSlave->setText(QStringLiteral("$11"));
    // "-1" is stored exactly as typed, as the expected list shows, not turned into a hex value.
    w->form()->editRegisterValue->setText(QStringLiteral("-1"));
    w->form()->CheckBoxChoice->setChecked(true);
    {
        IniFile ini(Settings::SettingsFilePath(w->configDir()));
        kind().SaveConfig(ini);
        ini.UpdateFile();
    }
    // A second IniFile reads the file back from disk, so the checks see what was written rather
    // than an in-memory copy. Slave, Value and BigEndian come from the edits; the other keys come
    // from the kind's fields loaded from FullSection.
    const IniFile ini(Settings::SettingsFilePath(w->configDir()));
    const std::pair<const char*, const char*> expected[] = {
        {"Device", "/dev/rtu-test"}, {"BaudIndex", "8"}, {"DataIndex", "0"}, {"StopIndex", "2"},
        {"ParityIndex", "2"}, {"ControlIndex", "0"}, {"Slave", "$11"}, {"RegSent", "$0001"},
        {"RegAlt", "1"}, {"Value", "-1"}, {"BigEndian", "1"}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(ini.ReadString("MBOverSerial", key, "?"), value) << key;
}

// Requests as they reach the line, from the shared fields.
TEST_F(RtuKindTest, RequestsCarryTheFieldsAsTyped)
{
    SelectWith(FullSection);
    auto* ui = w->form();
    // The cases run in order on one window, and each setup builds on the changes made before it.
    // For example, Big Endian stays ticked from the fourth case into the fifth, until the sixth
    // unticks it.
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::function<void()> request;
        const char* wire;
    } cases[] = {
        {"read of register 1, slave $01", [] {}, [&] { Read(); }, "0103000100 01d5ca"},
        {"32-bit read of $0200",
         [&] { ui->editSlave->setText("1"); ui->editRegisterAlt->setText("$0200"); ui->ComboBoxConversion->setCurrentIndex(6); },
         [&] { Read(); }, "0103020000 02c5b3"},
        {"write, Big Endian not ticked", [&] { ui->editSlave->setText(" 1 "); ui->editRegisterAlt->setText("1"); },
         [&] { Write(); }, "0106000112 34d57d"},
        {"write, Big Endian ticked", [&] { ui->CheckBoxChoice->setChecked(true); }, [&] { Write(); }, "0106000134 124ec7"},
        {"send of ABC swapped", [&] { ui->editSlave->setText("+1"); }, [&] { Send("ABC"); }, "01100001000203 42410043823e"},
        {"send of ABC in order", [&] { ui->CheckBoxChoice->setChecked(false); ui->editRegisterSent->setText("001"); },
         [&] { Send("ABC"); }, "01100001000203 41424300 02bb"},
        {"empty send", [] {}, [&] { Send(""); }, "0110000100000008ac"},
        {"write of -1 to register 65535", [&] { ui->editRegisterValue->setText("-1"); ui->editRegisterAlt->setText("65535"); },
         [&] { Write(); }, nullptr},
    };
    for (const Case& c : cases) {
        c.setup();
        c.request();
        const QByteArray wire = TakeWritten();
        // A null wire means the expected frame is computed with WithCrc, so its CRC need not be
        // written out by hand.
        if (c.wire)
            EXPECT_EQ(wire.toHex(), Hex(c.wire).toHex()) << c.what;
        else
            EXPECT_EQ(wire.toHex(), WithCrc(Hex("0106ffffffff")).toHex()) << c.what;
        // Each request must leave the port in a single write call; the counter is reset for the
        // next case.
        EXPECT_EQ(port->writes, 1) << c.what << ": one frame, one write";
        port->writes = 0;
    }
    // Anything but the two buttons sends nothing.
    kind().SendAltBuffer(ui->ButtonSend);
    EXPECT_TRUE(TakeWritten().isEmpty());
}

TEST_F(RtuKindTest, SendLimitAndBusyQueue)
{
    SelectWith(FullSection);
    // 240 payload bytes are accepted, and 249 bytes reach the line, nine more than the payload.
    Send(QByteArray(240, 'x'));
    EXPECT_EQ(TakeWritten().size(), 249);

    // One byte more is refused. Nothing is written, lamp 2 turns red, and TimeoutTicks stays 0, so
    // no time-out is waiting.
    Send(QByteArray(241, 'x'));
    EXPECT_TRUE(TakeWritten().isEmpty());
    EXPECT_EQ(Lamp(2), Red);
    EXPECT_EQ(kind().Master().TimeoutTicks(), 0);

    // A port still busy with earlier bytes: the request is dropped and
    // nothing changes, lamp 2 stays red.
    port->queued = 3;
    Read();
    Send("A");
    EXPECT_TRUE(TakeWritten().isEmpty());
    EXPECT_EQ(Lamp(2), Red);
    // ExpectedFunction is still 16, the value left by the earlier sends, so the dropped Read did
    // not change what Master waits for.
    EXPECT_EQ(kind().Master().ExpectedFunction(), 16);
}

TEST_F(RtuKindTest, AnswersDriveTheLampsAndTheValueField)
{
    SelectWith(FullSection);
    auto* ui = w->form();

    // A good answer in three pieces: the value appears once it is complete.
    ui->HexaMode->setChecked(true);
    // A marker text, so the check can tell whether the answer has written the field yet.
    ui->editRegisterValue->setText("old");
    Read();
    const QByteArray good = WithCrc(Hex("0103021234"));
    // The answer arrives in chunks of two, three and the remaining bytes, so the value can only be
    // decoded once the CRC bytes have come.
    port->receive(good.left(2));
    port->receive(good.mid(2, 3));
    EXPECT_EQ(ui->editRegisterValue->text(), "old") << "no value before its CRC has come";
    port->receive(good.mid(5));
    EXPECT_EQ(ui->editRegisterValue->text(), "$1234");
    // rxString holds only the chunk read last, while the receive view keeps every chunk.
    EXPECT_EQ(w->rxString(), good.mid(5)) << "the last chunk read";
    EXPECT_EQ(Shown(*w), AsHexView(good)) << "every byte reaches the receive view";
    EXPECT_EQ(Lamp(1), Green);
    EXPECT_EQ(Lamp(2), Green);
    // Two ticks after a complete answer leave lamp 2 green, whereas the silent-slave test shows
    // the second tick turning it red when no answer came.
    Tick();
    Tick();
    EXPECT_EQ(Lamp(2), Green) << "answered: no time-out";

    // A value longer than the field lets the user type is shown whole.
    ui->ComboBoxConversion->setCurrentIndex(4);
    Read();
    port->receive(WithCrc(Hex("010304fffffffe")));
    EXPECT_EQ(ui->editRegisterValue->text().toStdString(), "4294967294");

    // Signed 16-bit, then an exception answer, then a corrupted one.
    ui->ComboBoxConversion->setCurrentIndex(2);
    Read();
    port->receive(WithCrc(Hex("010302fffe")));
    EXPECT_EQ(ui->editRegisterValue->text(), "-2");

    // This answer's function byte has its high bit set, a Modbus exception. Lamp 1 turns red, lamp
    // 2 stays green, and the value field keeps -2.
    Read();
    port->receive(WithCrc(Hex("018302")));
    EXPECT_EQ(Lamp(1), Red);
    EXPECT_EQ(Lamp(2), Green);
    EXPECT_EQ(ui->editRegisterValue->text(), "-2");

    // An answer that does not fit the request shows nothing and turns lamp 2
    // red: a corrupted one, another slave's, one of the wrong length.
    for (const QByteArray& wrong : {WithCrc(Hex("0103020005")).replace(4, 1, "\x07"), WithCrc(Hex("0203020005")),
                                    WithCrc(Hex("01030400050006"))}) {
        Read();
        port->receive(wrong);
        EXPECT_EQ(ui->editRegisterValue->text(), "-2") << wrong.toHex().toStdString();
        EXPECT_EQ(Lamp(1), Green);
        EXPECT_EQ(Lamp(2), Red);
    }

    // A half answer is no answer: the time-out still turns lamp 2 red.
    Read();
    port->receive(Hex("0103"));
    Tick();
    EXPECT_EQ(Lamp(2), Green);
    Tick();
    EXPECT_EQ(Lamp(2), Red);
}

TEST_F(RtuKindTest, ReadWithoutAFormatAsksOneRegisterAndShowsNothing)
{
    SelectWith(FullSection);
    auto* ui = w->form();
    ui->editSlave->setText("1");
    ui->editRegisterValue->setText("kept");
    // Two ways to leave the format list with no entry selected: index -1, or an editable list
    // whose text was typed over.
    const std::function<void()> unselect[] = {
        [&] { ui->ComboBoxConversion->setCurrentIndex(-1); },
        // A list the user may type into: a typed text selects no entry.
        [&] {
            ui->ComboBoxConversion->setEditable(true);
            ui->ComboBoxConversion->setCurrentIndex(3);
            ui->ComboBoxConversion->setEditText("typed");
        },
    };
    for (const auto& leaveNoEntry : unselect) {
        leaveNoEntry();
        Read();
        // With no format selected, the read asks for one register, the same frame as the first
        // read in the request cases.
        EXPECT_EQ(TakeWritten().toHex(), Hex("010300010001d5ca").toHex());
        port->receive(WithCrc(Hex("0103021234")));
        // The answer is accepted, since lamp 1 is green, but nothing is written to the value
        // field.
        EXPECT_EQ(ui->editRegisterValue->text(), "kept");
        EXPECT_EQ(Lamp(1), Green);
    }
}

TEST_F(RtuKindTest, SilentSlaveTurnsLamp2RedAtTheSecondTick)
{
    SelectWith(FullSection);
    // A write with no answer: lamp 2 turns red only at the second tick, and lamp 1 is left alone.
    Write();
    Tick();
    EXPECT_EQ(Lamp(2), Green);
    Tick();
    EXPECT_EQ(Lamp(2), Red);
    EXPECT_EQ(Lamp(1), Green);
}

TEST_F(RtuKindTest, BytesArrivingDuringALampChangeKeepTheirOrder)
{
    SelectWith(FullSection);
    w->form()->ComboBoxConversion->setCurrentIndex(3);
    Read();
    const QByteArray answer = WithCrc(Hex("01030412345678"));
    const QByteArray after = Hex("a55a");
    // The lamp change that takes the answer lets the event loop run; more
    // bytes arrive right then.
    QTimer::singleShot(0, w.get(), [&] { port->receive(after); });
    w->form()->HexaMode->setChecked(true);
    port->receive(answer);
    EXPECT_EQ(w->form()->editRegisterValue->text().toStdString(), "$12345678");
    // The receive view must show the answer first and the late bytes after it, in the order they
    // arrived.
    EXPECT_EQ(Shown(*w), AsHexView(answer + after));
    EXPECT_EQ(Lamp(1), Green);
    EXPECT_EQ(Lamp(2), Green);
}

TEST_F(RtuKindTest, SwitchingWithTheSerialKindReopensThePortOnTheSelectedKindsLine)
{
    // Two sections with different lines, so the opened settings show which section each switch
    // read.
    WriteSettings("[MBOverSerial]\nDevice=/dev/modbus\nBaudIndex=6\nDataIndex=0\nStopIndex=0\nParityIndex=2\nControlIndex=0\n"
                  "[Serial]\nDevice=/dev/raw\nBaudIndex=12\nDataIndex=1\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
    Select();
    EXPECT_EQ(port->openedDevice, "/dev/modbus");
    EXPECT_EQ(port->openedSettings.parity, Parity::Even);

    // Switching to the Serial kind reopens the port with the [Serial] section; its BaudIndex 12
    // gives 115200 baud.
    w->SerialMenuClick(w->findChild<QAction*>(QStringLiteral("SerialMenu")));
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(port->openedDevice, "/dev/raw");
    EXPECT_EQ(port->openedSettings.baud, BaudRate::Baud115200);

    // Switching back reads the MBOverSerial section again; its BaudIndex 6 gives 9600 baud.
    Select();
    EXPECT_EQ(port->openedDevice, "/dev/modbus");
    EXPECT_EQ(port->openedSettings, (SerialLineSettings{BaudRate::Baud9600, DataBits::Eight, StopBits::One,
                                                       Parity::Even, FlowControl::None}));
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "/dev/modbus");
}

TEST_F(RtuKindTest, ConfigDisconnectsShowsTheDialogAndConnectsAgain)
{
    SelectWith(FullSection);
    // The open count before Config, so the check below can prove exactly one reopen.
    const int opens = port->opens;
    port->settingsDialog = [](SerialPort& p) {
        EXPECT_FALSE(p.Active()) << "the dialog runs on a closed port";
        p.setDevice(QStringLiteral("/dev/other"));
        p.setParityIndex(1);
        return true;
    };
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    EXPECT_EQ(kind().MBSerialDevice, "/dev/other");
    EXPECT_EQ(kind().MBSerialParityIndex, 1);
    // The dialog did not touch the baud index, so 8 from FullSection is kept.
    EXPECT_EQ(kind().MBSerialBaudIndex, 8);
    EXPECT_EQ(port->opens, opens + 1);
    EXPECT_EQ(port->openedDevice, "/dev/other");
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "/dev/other");
}

} // namespace
