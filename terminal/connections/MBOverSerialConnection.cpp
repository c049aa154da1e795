#include "connections/MBOverSerialConnection.h"

#include "core/IniFile.h"
#include "widgets/FormatList.h"
#include "platform/SerialPort.h"
#include "widgets/LabeledEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace {
const QString Section = QStringLiteral("MBOverSerial");
} // namespace

MBOverSerialConnection::MBOverSerialConnection(ConnectionHost& host)
    : Connection(host),
      m_master(ReadValue,
               {[this](int lamp, std::uint8_t state) { w.ShowLamp(lamp, state); },
                [this](const ReadValueBuffer& bytes) {
                    w.Modbus().showReadValue(bytes);
                }})
{
}

SerialPort& MBOverSerialConnection::port() const { return w.serialPort(); }

void MBOverSerialConnection::Connect(QObject*)
{
    auto& p = port();
    // The port is shared with the Serial kind: open it on this kind's device
    // and settings, not on whatever the other kind left in it.
    if (!MBSerial.ShowAndOpen(
            w, {QStringLiteral("MBSerial Port:"), QStringLiteral("Answer"), QStringLiteral("Timeout OR Data-Qty")}, p))
        return;

    w.EnableSend();
    p.OnRxData = [this](QObject* sender) { MBOverSerialRxData(sender); };

    const ModbusFields& f = w.Modbus();
    f.selectFirstFormat();
    f.show({.slave = QStringLiteral("Slave Id"), .registerAlt = QStringLiteral("R/W Start Register"),
            .value = QStringLiteral("R/W Value")});

    m_master.Connected();
}

void MBOverSerialConnection::Disconnect(QObject*)
{
    auto& p = port();
    p.Purge();
    p.OnRxData = nullptr;
    p.setActive(false);
}

void MBOverSerialConnection::Config(QObject* Sender)
{
    w.CurDisconnect(Sender);
    auto& p = port();
    p.ExecuteSettingsDialog(w.DialogParent());
    // Confirmed or not, the kind takes what the port now holds.
    MBSerial.TakeFromPort(p);
    w.CurConnect(Sender);
}

void MBOverSerialConnection::Status(QObject*)
{
    m_master.Tick();
}

bool MBOverSerialConnection::CanWrite()
{
    return port().WaitForOutputEmpty(2);
}

void MBOverSerialConnection::WriteFrame(const Rtu::Frame& frame)
{
    const auto bytes = frame.View();
    port().Write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

bool MBOverSerialConnection::SendBuffer(QObject*)
{
    // The fields first: a wrong one stops the request before it touches the
    // port, the lamps or the awaited answer.
    const ModbusFields& f = w.Modbus();
    ModbusFieldCheck check(f);
    const auto slave = static_cast<std::uint8_t>(check(ModbusFields::Slave, ModbusNumber::Slave));
    const auto start = check(ModbusFields::RegisterSent, ModbusNumber::Register);
    if (!check.Passed() || !CanWrite())
        return false;
    const auto frame = m_master.BeginSend(slave, start, w.SendBytes(), f.bigEndian());
    if (!frame)
        return false;
    WriteFrame(*frame);
    // A closed port takes the write and drops it; a lost device has thrown.
    return port().Active();
}

void MBOverSerialConnection::SendAltBuffer(QObject* Sender)
{
    const ModbusFields& f = w.Modbus();
    const bool read = f.isRead(Sender);
    if (!read && !f.isWrite(Sender))
        return;
    ModbusFieldCheck check(f);
    const auto slave = static_cast<std::uint8_t>(check(ModbusFields::Slave, ModbusNumber::Slave));
    const auto reg = check(ModbusFields::RegisterAlt, ModbusNumber::Register);
    const auto value = read ? std::uint16_t(0) : check(ModbusFields::Value, ModbusNumber::Value);
    if (!check.Passed() || !CanWrite())
        return;
    if (read) {
        const auto quantity = ValueFormats::RegisterCount(f.formatEntry());
        WriteFrame(m_master.BeginRead(slave, reg, quantity));
    } else {
        WriteFrame(m_master.BeginWrite(slave, reg, value, f.bigEndian()));
    }
}

void MBOverSerialConnection::MBOverSerialRxData(QObject*)
{
    if (m_receiving)
        return; // the run below this one reads these bytes when it gets back
    m_receiving = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_receiving};

    for (;;) {
        const QByteArray chunk = port().ReadAll();
        if (chunk.isEmpty())
            break;
        m_master.Receive({reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                          static_cast<std::size_t>(chunk.size())});
        // Every byte reaches the view, in order, once the parser has seen
        // it; handing the chunk over at once keeps a babbling line cheap.
        w.Received(chunk);
    }
}

void MBOverSerialConnection::LoadConfig(QObject* Sender)
{
    bool complete;
    {
        const IniFile ini(w.SettingsPath());
        complete = MBSerial.Load(ini, Section, port());
        w.Modbus().read(ini, Section, QStringLiteral("$01"));
    }
    ConnectOrConfig(Sender, complete);
}

void MBOverSerialConnection::SaveConfig(IniFile& ini)
{
    MBSerial.Save(ini, Section);
    w.Modbus().write(ini, Section);
}
