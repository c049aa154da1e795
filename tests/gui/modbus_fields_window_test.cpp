// The number fields of both Modbus kinds against live peers: a field that
// holds no usable number sends nothing and says which field and what it
// holds, the same way for both kinds; the same request with valid fields
// goes out.
//   Modbus over serial: the window's real port on one end of a socat pty
//   pair, the test reading the other end.
//   Modbus over IP: a Modbus TCP peer on loopback that records requests.
#include "core/IniFile.h"
#include "window/MainWindow.h"
#include "window/MemoPelux.h"
#include "core/Settings.h"
#include "core/ValueFormats.h"
#include "modbus/modbus_client_peer.h"
#include "platform/SerialPort.h"
#include "support/PtyPair.h"
#include "support/Recorders.h"
#include "ui_MainWindow.h"
#include "widgets/LabeledEdit.h"

#include <QAction>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

// One request of the window and the fields it reads.
struct Request {
    const char* name;
    std::function<void(MainWindow&)> run;
};

class ModbusFieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        ASSERT_TRUE(device.ok());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        IniFile ini(Settings::SettingsFilePath(Settings::PrepareConfigDir()));
        ini.WriteString("MBOverSerial", "Device", pty.a());
        for (const char* key : {"BaudIndex", "DataIndex", "StopIndex", "ParityIndex", "ControlIndex"})
            ini.WriteInteger("MBOverSerial", key, QByteArray(key) == "BaudIndex" ? 17 : 0);
        ini.WriteString("MBOverIP", "Host", "127.0.0.1");
        ini.WriteInteger("MBOverIP", "Port", peer.port());
        ini.UpdateFile();
        w = std::make_unique<MainWindow>();
        w->FormActivate(w.get());
    }

    void select(const char* menu)
    {
        w->findChild<QAction*>(QString::fromLatin1(menu))->trigger();
        ASSERT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join('\n').toStdString();
        ASSERT_FALSE(w->form()->ButtonRead->isHidden());
    }
    void validFields()
    {
        w->form()->editSlave->setText("$01");
        w->form()->editRegisterSent->setText("$0001");
        w->form()->editRegisterAlt->setText("$0010");
        w->form()->editRegisterValue->setText("$1234");
        w->form()->ComboBoxConversion->setCurrentIndex(ValueFormats::U16Hex);
    }
    // What reached the device since the last call. A read of register $7777
    // sent now ends it: the line keeps the order, so once that frame has come
    // everything sent before it has come too.
    QByteArray takeFromDevice()
    {
        const QByteArray probe = QByteArray::fromHex("0103777700012fa4"); // slave 1, 1 register, CRC
        // The window drops a request while its port still holds bytes.
        EXPECT_TRUE(waitUntil([&] { return w->serialPort().WaitForOutputEmpty(0); }));
        validFields();
        w->form()->editRegisterAlt->setText("$7777");
        w->ButtonReadClick(w->form()->ButtonRead);
        QByteArray got;
        EXPECT_TRUE(waitUntil([&] {
            got += device.readAvailable();
            return got.endsWith(probe);
        })) << got.toHex().toStdString();
        got.chop(probe.size());
        return got;
    }
    std::size_t peerRequests() { return peer.requests().size(); }

    QTemporaryDir home;
    PtyPair pty;
    PtyEnd device {pty.b()};
    peer::RegisterBank bank;
    peer::ScriptedPeer peer {[this](const peer::Bytes& r, peer::Connection& c) { bank(r, c); }};
    std::unique_ptr<MainWindow> w;
};

TEST_F(ModbusFieldsTest, AFieldThatHoldsNoNumberStopsTheRequestAndSaysWhichAndWhat)
{
    const Request send {"Send", [](MainWindow& w) {
                            w.Send().MemoPrimary()->setPlainText("AB");
                            w.ButtonSendClick(w.form()->ButtonSend);
                        }};
    const Request read {"Read", [](MainWindow& w) { w.ButtonReadClick(w.form()->ButtonRead); }};
    const Request write {"Write", [](MainWindow& w) { w.ButtonWriteClick(w.form()->ButtonWrite); }};

    // A 32-bit float as a read shows it, in the user's decimal separator.
    const QString shownFloat = *ValueFormats::DecodeValue(ValueFormats::F32Dec, {0x3D, 0xCC, 0xCC, 0xCD});
    ASSERT_EQ(shownFloat, QStringLiteral("0") + QLocale().decimalPoint() + QStringLiteral("1000000015"));
    const QStringList typos = {"12O4", "x1", "", "1.5", shownFloat, "%3"};

    struct Field {
        LabeledEdit* edit;
        const char* label;
        QStringList outOfRange;
        std::vector<const Request*> requests;
    };
    auto* ui = w->form();
    const Field fields[] = {
        {ui->editSlave, "Slave Id", {"256", "-1", "$100"}, {&send, &read, &write}},
        {ui->editRegisterSent, "Send Start Reg.", {"65537", "-1", "$12345678"}, {&send}},
        {ui->editRegisterAlt, "R/W Start Reg.", {"65537", "-1"}, {&read, &write}},
        // 32-bit values as the 32-bit formats show them.
        {ui->editRegisterValue, "Reg. Value", {"65536", "-32769", "$12345678", "305419896", "$FFFFFFFE"}, {&write}},
    };

    for (const char* kind : {"MBOverSerialMenu", "MBOverIPMenu"}) {
        SCOPED_TRACE(kind);
        select(kind);
        const bool serial = QByteArray(kind) == "MBOverSerialMenu";
        for (const Field& field : fields) {
            for (const Request* request : field.requests) {
                for (const QString& bad : typos + field.outOfRange) {
                    SCOPED_TRACE(std::string(field.label) + " \"" + bad.toStdString() + "\", " + request->name);
                    validFields();
                    field.edit->setText(bad);
                    Recorders::Clear();
                    const auto requestsBefore = peerRequests();
                    request->run(*w);

                    ASSERT_EQ(Recorders::Messages().size(), 1);
                    const QString message = Recorders::Messages()[0];
                    EXPECT_TRUE(message.startsWith(QStringLiteral("%1 \u00ab%2\u00bb is not a number")
                                                       .arg(QLatin1String(field.label), bad)))
                        << message.toStdString();
                    EXPECT_TRUE(message.endsWith("Nothing was sent.")) << message.toStdString();
                    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
                    EXPECT_EQ(field.edit->text(), bad) << "the field keeps what the user typed";
                    if (serial)
                        EXPECT_EQ(takeFromDevice().toHex().toStdString(), "");
                    else
                        EXPECT_EQ(peerRequests(), requestsBefore);
                }
            }
        }
        // Valid fields: each request goes out, once.
        for (const Request* request : {&send, &read, &write}) {
            SCOPED_TRACE(request->name);
            validFields();
            Recorders::Clear();
            const auto requestsBefore = peerRequests();
            request->run(*w);
            EXPECT_TRUE(Recorders::Messages().isEmpty()) << Recorders::Messages().join('\n').toStdString();
            if (serial) {
                const QByteArray frame = takeFromDevice();
                ASSERT_GE(frame.size(), 8);
                EXPECT_EQ(frame.left(1).toHex(), "01") << "slave $01";
            } else {
                EXPECT_EQ(peerRequests(), requestsBefore + 1);
            }
        }
    }
    // Both kinds said it in the same words: one helper, one text.
    std::lock_guard lock(bank.mutex);
    EXPECT_EQ(bank.regs[0x0F], 0x1234) << "the valid write reached the peer's register $0010";
}

// Several wrong fields at once: one message names each of them.
TEST_F(ModbusFieldsTest, EveryWrongFieldIsNamedInOneMessage)
{
    select("MBOverSerialMenu");
    validFields();
    w->form()->editSlave->setText("x1");
    w->form()->editRegisterValue->setText("12O4");
    w->ButtonWriteClick(w->form()->ButtonWrite);
    ASSERT_EQ(Recorders::Messages().size(), 1);
    EXPECT_EQ(Recorders::Messages()[0],
              QStringLiteral("Slave Id \u00abx1\u00bb is not a number from 0 to 255.\n"
                             "Reg. Value \u00ab12O4\u00bb is not a number from -32768 to 65535.\n"
                             "Numbers are decimal, or hexadecimal after \"$\". Nothing was sent."));
    EXPECT_EQ(takeFromDevice(), QByteArray());
}

} // namespace

// Register numbers per kind, each accepted one checked at the device by the
// address its request carried. Modbus over IP counts registers from 1
// (register N is address N - 1), so its fields take 1 to 65536; the serial
// kind's field is the address itself, 0 to 65535. A refused number sends
// nothing: the next request the device sees is the valid one that follows.
TEST_F(ModbusFieldsTest, RegisterNumbersReachTheirAddressOrAreRefusedWithTheRange)
{
    const auto no = std::nullopt;
    struct Case {
        const char* text;
        std::optional<int> ipAddress, serialAddress;   // nothing: refused
    };
    const Case cases[] = {
        {"0", no, 0},           {"1", 0, 1},          {"$0200", 0x1FF, 0x200}, {"65535", 0xFFFE, 0xFFFF},
        {"$FFFF", 0xFFFE, 0xFFFF}, {"65536", 0xFFFF, no}, {"$10000", 0xFFFF, no},  {"65537", no, no},
        {"-1", no, no},
    };
    // Write carries the R/W register, Send (function 16) the start register.
    struct Field {
        LabeledEdit* edit;
        const char* label;
        bool send;
    };
    const Field fields[] = {{w->form()->editRegisterAlt, "R/W Start Reg.", false},
                            {w->form()->editRegisterSent, "Send Start Reg.", true}};

    for (const char* kind : {"MBOverSerialMenu", "MBOverIPMenu"}) {
        SCOPED_TRACE(kind);
        select(kind);
        const bool serial = QByteArray(kind) == "MBOverSerialMenu";
        // The address of the next request the device gets.
        const auto nextAddress = [&](bool send) -> int {
            if (serial) {
                const QByteArray frame = device.read(send ? 11 : 8);
                if (frame.size() < (send ? 11 : 8) || frame[1] != char(send ? 16 : 6))
                    return -1;
                return (quint8(frame[2]) << 8) | quint8(frame[3]);
            }
            const auto r = peer.requests();
            if (r.empty() || r.back()[7] != (send ? 16 : 6))
                return -1;
            return peer::be16(r.back(), 8);
        };
        for (const Field& field : fields) {
            const auto run = [&] {
                if (field.send) {
                    w->Send().MemoPrimary()->setPlainText("AB");
                    w->ButtonSendClick(w->form()->ButtonSend);
                } else {
                    w->ButtonWriteClick(w->form()->ButtonWrite);
                }
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(field.label) + " " + c.text);
                const auto address = serial ? c.serialAddress : c.ipAddress;
                validFields();
                field.edit->setText(c.text);
                Recorders::Clear();
                const auto before = peerRequests();
                run();
                if (address) {
                    EXPECT_TRUE(Recorders::Messages().isEmpty()) << Recorders::Messages().join('\n').toStdString();
                    EXPECT_EQ(nextAddress(field.send), *address);
                    continue;
                }
                ASSERT_EQ(Recorders::Messages().size(), 1);
                EXPECT_EQ(Recorders::Messages()[0],
                          QStringLiteral("%1 \u00ab%2\u00bb is not a number from %3.\n"
                                         "Numbers are decimal, or hexadecimal after \"$\". Nothing was sent.")
                              .arg(QLatin1String(field.label), QLatin1String(c.text),
                                   serial ? QStringLiteral("0 to 65535") : QStringLiteral("1 to 65536")));
                if (!serial)
                    EXPECT_EQ(peerRequests(), before);
                // Nothing went out: the device's next request is this one.
                field.edit->setText("$0042");
                run();
                EXPECT_EQ(nextAddress(field.send), serial ? 0x42 : 0x41);
            }
        }
    }
    EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join('\n').toStdString();
}
