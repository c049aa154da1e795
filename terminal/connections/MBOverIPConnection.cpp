#include "connections/MBOverIPConnection.h"

#include "core/IniFile.h"
#include "core/Settings.h"
#include "widgets/FormatList.h"
#include "connections/NetworkKinds.h"
#include "widgets/LabeledEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <array>
#include <span>
#include <vector>

using NetworkKinds::StrToInt;

namespace {
const QString Section = QStringLiteral("MBOverIP");
// Room for any quantity a read may ask for.
constexpr std::size_t ReadBufferSize = 4097;
} // namespace

MBOverIPConnection::MBOverIPConnection(ConnectionHost& host) : Connection(host)
{
    // Every request connects anew: a host that drops packets must not hold
    // the user (input is dropped while an exchange runs) for the system's
    // connect time-out. A device on a slow link still gets a few seconds.
    client_.ConnectTimeout = ConnectTimeoutMs;
    slaveChanged_ = w.Modbus().onSlaveChanged([this] { editSlaveChange(nullptr); });
}

MBOverIPConnection::~MBOverIPConnection()
{
    QObject::disconnect(slaveChanged_);
}

void MBOverIPConnection::editSlaveChange(QObject*)
{
    if (!w.IsCurrent(*this))
        return;
    // A text that holds no slave number leaves the unit id alone: every
    // request reads the field again and refuses such a text with a message.
    if (const auto unit = ParseModbusNumber(w.Modbus().text(ModbusFields::Slave), ModbusNumber::Slave))
        client_.UnitID = static_cast<std::uint8_t>(*unit);
}

void MBOverIPConnection::Connect(QObject*)
{
    w.ShowPort(QStringLiteral("MB_IP Host:"), MBIPHost);
    if (MBIPHost.isEmpty())
        return;
    w.EnableSend();
    const ModbusFields& f = w.Modbus();
    client_.Host = MBIPHost.toStdString();
    client_.Port = MBIPPort;
    // A slave field that holds no slave number stops each request with a
    // message (ModbusFieldCheck); connecting shows the fields so it can be
    // mended.
    if (const auto unit = ParseModbusNumber(f.text(ModbusFields::Slave), ModbusNumber::Slave))
        client_.UnitID = static_cast<std::uint8_t>(*unit);

    w.SetLamp(1, QStringLiteral("Answer"), true);
    w.SetLamp(2, QStringLiteral("Response Received"), false);

    f.show({.slave = QStringLiteral("Slave Id, $FF or 255 for ANY"), .registerAlt = {}, .value = {}});

    w.ShowLamp(1, StatusGreen);
    w.ShowLamp(2, StatusGreen);
}

void MBOverIPConnection::Disconnect(QObject*)
{
    if (client_.Connected())
        client_.Disconnect();
}

void MBOverIPConnection::Config(QObject* sender)
{
    w.CurDisconnect(sender);
    if (const auto answer = w.AskHostPort(QStringLiteral("Modbus over IP parameters"), MBIPHost, MBIPPort,
                                          NetworkKinds::DefaultModbusPort)) {
        MBIPHost = answer->host;
        MBIPPort = static_cast<std::uint16_t>(StrToInt(answer->port));
    }
    w.CurConnect(sender);
}

bool MBOverIPConnection::SendBuffer(QObject*)
{
    const auto bytes = w.SendBytes();
    if (bytes.empty())
        return false;
    const ModbusFields& f = w.Modbus();
    // The fields first: a wrong one stops the request before the lamps change.
    ModbusFieldCheck check(f);
    const auto unit = static_cast<std::uint8_t>(check(ModbusFields::Slave, ModbusNumber::Slave));
    const auto start = check(ModbusFields::RegisterSent, ModbusNumber::NumberedRegister);
    if (!check.Passed())
        return false;
    client_.UnitID = unit;
    const bool bigEndian = f.bigEndian();
    w.ShowLamp(1, StatusYellow);
    w.ShowLamp(2, StatusYellow);
    const std::vector<std::uint8_t> text(bytes.begin(), bytes.end());
    const bool ok = exchange_.Run(
        [&] { return client_.WriteBytesAsRegisters(start, text, int(text.size()), true, !bigEndian); });
    w.ShowLamp(1, ok ? StatusGreen : StatusRed);
    return ok;
}

void MBOverIPConnection::SendAltBuffer(QObject* sender)
{
    const ModbusFields& f = w.Modbus();
    const bool read = f.isRead(sender);
    if (!read && !f.isWrite(sender))
        return;
    // No format chosen (a hand-typed list text): nothing to ask for.
    const auto quantity = ValueFormats::RegisterCount(f.formatEntry());
    ModbusFieldCheck check(f);
    const auto unit = static_cast<std::uint8_t>(check(ModbusFields::Slave, ModbusNumber::Slave));
    const auto reg = check(ModbusFields::RegisterAlt, ModbusNumber::NumberedRegister);
    const auto value = read ? std::uint16_t(0) : check(ModbusFields::Value, ModbusNumber::Value);
    if (!check.Passed())
        return;
    client_.UnitID = unit;
    w.ShowLamp(1, StatusYellow);
    w.ShowLamp(2, StatusYellow);

    if (read) {
        if (!quantity)
            return;
        std::array<std::uint16_t, ReadBufferSize> registers {};
        const bool ok = exchange_.Run(
            [&] { return client_.ReadHoldingRegisters(reg, static_cast<std::uint16_t>(*quantity), registers); });
        if (ok) {
            MBOverIPShowRegisters(*quantity, registers.data());
            w.ShowLamp(1, StatusGreen);
        } else {
            w.ShowLamp(1, StatusRed);
        }
        return;
    }
    const bool ok = exchange_.Run([&] { return client_.WriteSingleRegister(reg, value); });
    w.ShowLamp(1, ok ? StatusGreen : StatusRed);
}

void MBOverIPConnection::MBOverIPShowRegisters(int quantity, const std::uint16_t* registers)
{
    ReadValue = {0, 0, 0, 0};
    QByteArray bytes;
    for (int i = 0; i < quantity; ++i) {
        const auto hi = static_cast<std::uint8_t>(registers[i] >> 8);
        const auto lo = static_cast<std::uint8_t>(registers[i] & 0xFF);
        bytes.append(char(hi));
        bytes.append(char(lo));
        if (i < 2) {
            ReadValue[std::size_t(2 * i)] = hi;
            ReadValue[std::size_t(2 * i + 1)] = lo;
        }
    }
    // The register bytes, high byte first, in one delivery to the view.
    w.Received(bytes);
    w.Modbus().showReadValue(ReadValue);
}

void MBOverIPConnection::LoadConfig(QObject* sender)
{
    bool missing = false;
    {
        IniFile ini(w.SettingsPath());
        MBIPHost = ini.ReadString(Section, QStringLiteral("Host"), QString::fromLatin1(Settings::DefaultHost));
        missing = MBIPHost.isEmpty();
        MBIPPort = static_cast<std::uint16_t>(ini.ReadInteger(Section, QStringLiteral("Port"),
                                                                       NetworkKinds::DefaultModbusPort));
        w.Modbus().read(ini, Section, QStringLiteral("$ff"));
    }
    ConnectOrConfig(sender, !missing);
}

void MBOverIPConnection::SaveConfig(IniFile& ini)
{
    ini.WriteString(Section, QStringLiteral("Host"), MBIPHost);
    ini.WriteInteger(Section, QStringLiteral("Port"), MBIPPort);
    w.Modbus().write(ini, Section);
}
