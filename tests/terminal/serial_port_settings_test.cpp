// The serial port's line settings: the ordinals of the settings file, what
// is refused, and when settings reach the device (through the port double,
// which takes every value a real driver might refuse).
#include "platform/SerialPort.h"
#include "support/FakeSerialPort.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// One line setting as a row: its name, how many ordinals it has, and a setter and getter by
// ordinal, so one loop covers all five settings.
struct OrdinalCase {
    const char* name;
    int count;
    std::function<void(SerialPort&, int)> set;
    std::function<int(const SerialPort&)> get;
};

const std::vector<OrdinalCase>& ordinalCases()
{
    // Built once on the first call as a function-local static and handed out by reference.
    static const std::vector<OrdinalCase> cases = {
        {"baud", BaudRateCount, [](SerialPort& p, int i) { p.setBaudRateIndex(i); },
         [](const SerialPort& p) { return Ordinal(p.BaudRate()); }},
        {"data", DataBitsCount, [](SerialPort& p, int i) { p.setDataBitsIndex(i); },
         [](const SerialPort& p) { return Ordinal(p.DataBits()); }},
        {"stop", StopBitsCount, [](SerialPort& p, int i) { p.setStopBitsIndex(i); },
         [](const SerialPort& p) { return Ordinal(p.StopBits()); }},
        {"parity", ParityCount, [](SerialPort& p, int i) { p.setParityIndex(i); },
         [](const SerialPort& p) { return Ordinal(p.Parity()); }},
        {"flow", FlowControlCount, [](SerialPort& p, int i) { p.setFlowControlIndex(i); },
         [](const SerialPort& p) { return Ordinal(p.FlowControl()); }},
    };
    return cases;
}

} // namespace

TEST(SerialLineSettings, BaudOrdinalsNameTheRatesOfTheSettingsFile)
{
    // Sized by BaudRateCount, so a count below these eighteen rates fails to compile. A count
    // above them leaves zeros that fail the comparison.
    const qint32 expected[BaudRateCount] = {110,   300,   600,    1200,   2400,   4800,
                                            9600,  14400, 19200,  38400,  56000,  57600,
                                            115200, 128000, 230400, 256000, 460800, 921600};
    // Each index is cast straight to BaudRate, so this relies on the ordinals being the enum's
    // values from zero in this order.
    for (int i = 0; i < BaudRateCount; ++i)
        EXPECT_EQ(BaudRateValue(static_cast<BaudRate>(i)), expected[i]) << "ordinal " << i;
    // Orders that the settings dialog shows in its lists.
    EXPECT_EQ(DisplayText(DataBits::Seven), "7");
    EXPECT_EQ(DisplayText(StopBits::OneAndHalf), "1.5");
    EXPECT_EQ(DisplayText(Parity::Mark), "Mark");
    EXPECT_EQ(DisplayText(FlowControl::XonXoff), "XON/XOFF");
}

TEST(SerialLineSettings, EveryOrdinalIsTakenAndOutOfRangeOnesAreRefused)
{
    FakeSerialPort port;
    // Each setting walks every ordinal from 0 to count minus one and reads it back before the
    // refusals are tried.
    for (const auto& c : ordinalCases()) {
        for (int i = 0; i < c.count; ++i) {
            c.set(port, i);
            EXPECT_EQ(c.get(port), i) << c.name;
        }
        // Ordinal 1 is set first, so a refused value that reset the setting to 0 or to a default
        // would show at the check below.
        c.set(port, 1);
        // The bad values are just below the range, one past the last ordinal, and far above it.
        for (int bad : {-1, c.count, 1000}) {
            try {
                c.set(port, bad);
                ADD_FAILURE() << c.name << " took " << bad;
            } catch (const SerialSettingError& e) {
                // The error text must carry the refused number, e.g. "-1" or "1000".
                EXPECT_NE(std::string(e.what()).find(std::to_string(bad)), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(c.get(port), 1) << c.name << ": a refused ordinal changed the setting";
        }
    }
}

TEST(SerialLineSettings, RealPortRefusesWhatThisPlatformCannotSet)
{
    // The real port class, not the double, so refusals here come from what this platform accepts.
    SystemSerialPort port;
    port.setParity(Parity::Odd);
    // One and a half stop bits are refused on this platform. The setting stays at its default of
    // One.
    EXPECT_THROW(port.setStopBitsIndex(Ordinal(StopBits::OneAndHalf)), SerialSettingError);
    EXPECT_EQ(port.StopBits(), StopBits::One);

    // All five at once: one refused value leaves all five as they were.
    const auto before = port.LineSettings();
    // Every field differs from the defaults, and exactly one of them, the stop bits, is a value
    // the platform refuses.
    SerialLineSettings wanted{BaudRate::Baud57600, DataBits::Seven, StopBits::OneAndHalf,
                              Parity::Even, FlowControl::Hardware};
    EXPECT_THROW(port.setLineSettings(wanted), SerialSettingError);
    EXPECT_EQ(port.LineSettings(), before);
    // With only the stop bits changed to Two, all five are accepted and applied together.
    wanted.stop = StopBits::Two;
    port.setLineSettings(wanted);
    EXPECT_EQ(port.LineSettings(), wanted);
}

// The device offered before one is chosen, from what a device folder holds.
TEST(SerialPortDefaultDevice, FirstUsbThenAcmThenBuiltInPortByNumber)
{
    const struct {
        std::vector<const char*> present;
        const char* offered;
    } cases[] = {
        {{}, "ttyS0"},
        {{"ttyS1", "ttyS0"}, "ttyS0"},
        {{"ttyS10", "ttyS9"}, "ttyS9"},               // by number, not by text
        {{"ttyS3", "ttyACM1", "ttyACM0"}, "ttyACM0"},
        {{"ttyS0", "ttyACM0", "ttyUSB10", "ttyUSB2"}, "ttyUSB2"},
        {{"ttyUSB", "ttyUSBx", "ttyACM", "tty0", "ttyS2"}, "ttyS2"},   // no number: no device
        {{"console", "null", "ttyprintk"}, "ttyS0"},
    };
    // A fresh folder for each row keeps names from earlier rows out of the choice.
    for (const auto& c : cases) {
        QTemporaryDir dev;
        ASSERT_TRUE(dev.isValid());
        for (const char* name : c.present) {
            // Opening write-only creates an empty file; only its name matters to
            // DefaultDeviceName.
            QFile f(dev.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // The result is the full path inside the given folder. An empty folder still offers ttyS0
        // there.
        EXPECT_EQ(DefaultDeviceName(dev.path()), dev.filePath(QString::fromLatin1(c.offered))) << c.offered;
    }
    // Without the folder given: /dev, and a name from there, never COM1.
    const QString offered = DefaultDeviceName();
    // The machine's /dev varies, so only the prefix is checked.
    EXPECT_TRUE(offered.startsWith("/dev/tty")) << offered.toStdString();
}

TEST(SerialPortState, DeviceTakesEffectAtOpenWhileLineSettingsReachTheOpenPort)
{
    FakeSerialPort port;
    // Before any setter runs, the device, the line settings and the baud rate are the defaults the
    // later checks start from.
    EXPECT_EQ(port.Device(), DefaultDeviceName()); // the form's defaults
    EXPECT_EQ(port.LineSettings(), SerialLineSettings{});
    EXPECT_EQ(port.BaudRate(), BaudRate::Baud9600);

    port.setDevice("/dev/first");
    port.setParity(Parity::Mark);
    port.setActive(true);
    // opens counts real opens, so it stays at 1 after the second call.
    port.setActive(true); // already open: no second open
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(port.openedDevice, "/dev/first");
    // Settings made before opening are the ones the port opens with.
    EXPECT_EQ(port.openedSettings.parity, Parity::Mark);

    // While open, the new device name waits for the next open, but the new baud rate reaches the
    // open port at once.
    port.setDevice("/dev/second");
    port.setBaudRate(BaudRate::Baud921600);
    EXPECT_EQ(port.openedDevice, "/dev/first") << "a new name must not touch the open port";
    EXPECT_EQ(port.openedSettings.baud, BaudRate::Baud921600);

    port.setActive(false);
    // Closing and opening again picks up the device named while it was open.
    port.setActive(true);
    EXPECT_EQ(port.openedDevice, "/dev/second");
}

TEST(SerialPortState, FailedOpenRaisesTheDeviceErrorAndStaysClosed)
{
    FakeSerialPort port;
    port.setDevice("/dev/ttyGone");
    // failOpen makes the double's open fail so setActive reports the device error.
    port.failOpen = true;
    try {
        port.setActive(true);
        // If setActive returns normally, FAIL records the failure and ends the test here.
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        // The message joins the device path and the reason the open failed.
        EXPECT_EQ(std::string(e.what()), "Could not open device /dev/ttyGone: no such device");
    }
    // After a failed open the port stays inactive, and a write to it sends nothing and does not
    // throw.
    EXPECT_FALSE(port.Active());
    port.Write(QByteArray("x"));
    EXPECT_TRUE(port.written.isEmpty());
}

TEST(SerialPortState, ReceiveHandlerMayDetachItselfWhileRunning)
{
    FakeSerialPort port;
    port.setActive(true);
    QByteArray got;
    // The handler is called with the port as sender, drains the input, then clears itself during
    // its own call.
    port.OnRxData = [&](QObject* sender) {
        EXPECT_EQ(sender, &port);
        got += port.ReadAll();
        port.OnRxData = nullptr; // what a disconnect inside the event does
    };
    // receive feeds bytes into the double as if they had arrived on the line.
    port.receive("ab");
    port.receive("cd"); // nobody listens: it waits in the input
    EXPECT_EQ(got, "ab");
    // The bytes no handler read stay buffered for a later ReadAll.
    EXPECT_EQ(port.ReadAll(), "cd");
}
