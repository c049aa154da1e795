#include "connections/MBOverIPConnection.h"

#include "IniFile.h"
#include "MainWindow.h"
#include "Settings.h"
#include "ValueFormats.h"
#include "connections/NetworkKinds.h"
#include "ui_MainWindow.h"

#include <array>
#include <span>

using NetworkKinds::StrToInt;

namespace {
const QString Section = QStringLiteral("MBOverIP");
// Room for any quantity a read may ask for.
constexpr std::size_t ReadBufferSize = 4097;
} // namespace

MBOverIPConnection::MBOverIPConnection(MainWindow& window) : Connection(window)
{
    // Every request connects anew on the GUI thread: a host that drops packets
    // must not hold the window for the system's connect time-out. A device
    // on a slow link still gets a few seconds.
    client_.ConnectTimeout = ConnectTimeoutMs;
    slaveChanged_ = QObject::connect(w.ui->editSlave, &LabeledEdit::textChanged, &w,
                                     [this] { editSlaveChange(w.ui->editSlave); });
}

MBOverIPConnection::~MBOverIPConnection()
{
    QObject::disconnect(slaveChanged_);
}

void MBOverIPConnection::editSlaveChange(QObject*)
{
    if (w.InterfaceIndex != MBOverIPKind)
        return;
    int value = 1;
    if (!ParseIniInteger(w.ui->editSlave->text(), value))
        value = 1;
    client_.UnitID = static_cast<std::uint8_t>(value);
}

void MBOverIPConnection::Connect(QObject*)
{
    auto* ui = w.ui;
    ui->ConnectionPortName->setText(MBIPHost);
    ui->ConnectionPortName->EditLabel()->setText(QStringLiteral("MB_IP Host:"));
    if (MBIPHost.isEmpty())
        return;
    ui->ButtonSend->setEnabled(true);
    client_.Host = MBIPHost.toStdString();
    client_.Port = MBIPPort;
    client_.UnitID = static_cast<std::uint8_t>(StrToInt(ui->editSlave->text()));

    w.SetLamp(1, QStringLiteral("Answer"), true);
    w.SetLamp(2, QStringLiteral("Response Received"), false);

    ui->editRegisterAlt->show();
    ui->editRegisterValue->show();
    ui->editRegisterSent->show();
    ui->editRegisterSent->setToolTip(QStringLiteral("Send Start Register"));
    ui->ComboBoxConversion->show();
    ui->ComboBoxConversion->setToolTip(QStringLiteral("Select Read Data Type"));
    ui->CheckBoxChoice->show();
    ui->CheckBoxChoice->setText(QStringLiteral("Big Endian"));
    ui->GroupAlt->show();
    ui->GroupAlt->setTitle(QStringLiteral("Read/Write registers"));
    ui->editSlave->show();
    ui->editSlave->setToolTip(QStringLiteral("Slave Id, $FF or 255 for ANY"));
    ui->ButtonRead->setEnabled(true);
    ui->ButtonRead->show();
    ui->ButtonWrite->setEnabled(true);
    ui->ButtonWrite->show();

    w.ShowStatusByShapeColor(ui->Status1Shape, StatusGreen);
    w.ShowStatusByShapeColor(ui->Status2Shape, StatusGreen);
}

void MBOverIPConnection::Disconnect(QObject*)
{
    if (client_.Connected())
        client_.Disconnect();
}

void MBOverIPConnection::Config(QObject* sender)
{
    w.CurDisconnect(sender);
    QString host, port;
    if (NetworkKinds::RunHostPortDialog(w, QStringLiteral("Modbus over IP parameters"), MBIPHost, MBIPPort,
                                        DefaultModbusPort, host, port)) {
        MBIPHost = host;
        MBIPPort = static_cast<std::uint16_t>(StrToInt(port));
    }
    w.CurConnect(sender);
}

void MBOverIPConnection::SendBuffer(QObject*)
{
    if (w.SendCount <= 0)
        return;
    auto* ui = w.ui;
    const bool bigEndian = ui->CheckBoxChoice->isChecked();
    w.ShowStatusByShapeColor(ui->Status1Shape, StatusYellow);
    w.ShowStatusByShapeColor(ui->Status2Shape, StatusYellow);
    const auto start = static_cast<std::uint16_t>(StrToInt(ui->editRegisterSent->text()));
    const bool ok = client_.WriteBytesAsRegisters(start, std::span<const std::uint8_t>(w.SendData), w.SendCount,
                                                  true, !bigEndian);
    w.ShowStatusByShapeColor(ui->Status1Shape, ok ? StatusGreen : StatusRed);
}

void MBOverIPConnection::SendAltBuffer(QObject* sender)
{
    auto* ui = w.ui;
    const bool read = sender == ui->ButtonRead;
    if (!read && sender != ui->ButtonWrite)
        return;
    w.ShowStatusByShapeColor(ui->Status1Shape, StatusYellow);
    w.ShowStatusByShapeColor(ui->Status2Shape, StatusYellow);

    if (read) {
        // No format chosen (a hand-typed list text): nothing to ask for.
        const auto quantity = ValueFormats::RegisterCount(ValueFormats::SelectedEntry(ui->ComboBoxConversion));
        if (!quantity)
            return;
        const auto reg = static_cast<std::uint16_t>(StrToInt(ui->editRegisterAlt->text()));
        std::array<std::uint16_t, ReadBufferSize> registers {};
        if (client_.ReadHoldingRegisters(reg, static_cast<std::uint16_t>(*quantity), registers)) {
            MBOverIPShowRegisters(*quantity, registers.data());
            w.ShowStatusByShapeColor(ui->Status1Shape, StatusGreen);
        } else {
            w.ShowStatusByShapeColor(ui->Status1Shape, StatusRed);
        }
        return;
    }

    // The value first: when both texts are wrong, the error names the value.
    const auto value = static_cast<std::uint16_t>(StrToInt(ui->editRegisterValue->text()));
    const auto reg = static_cast<std::uint16_t>(StrToInt(ui->editRegisterAlt->text()));
    const bool ok = client_.WriteSingleRegister(reg, value);
    w.ShowStatusByShapeColor(ui->Status1Shape, ok ? StatusGreen : StatusRed);
}

void MBOverIPConnection::MBOverIPShowRegisters(int quantity, const std::uint16_t* registers)
{
    ReadValue = {0, 0, 0, 0};
    for (int i = 0; i < quantity; ++i) {
        const auto hi = static_cast<std::uint8_t>(registers[i] >> 8);
        const auto lo = static_cast<std::uint8_t>(registers[i] & 0xFF);
        w.ReceiveMemoAdd(hi);
        w.ReceiveMemoAdd(lo);
        if (i < 2) {
            ReadValue[std::size_t(2 * i)] = hi;
            ReadValue[std::size_t(2 * i + 1)] = lo;
        }
    }
    ValueFormats::ShowReadValue(w.ui->ComboBoxConversion, w.ui->editRegisterValue);
}

void MBOverIPConnection::LoadConfig(QObject* sender)
{
    bool missing = false;
    {
        IniFile ini(NetworkKinds::SettingsPath(w));
        MBIPHost = ini.ReadString(Section, QStringLiteral("Host"), QString::fromLatin1(Settings::DefaultHost));
        missing = MBIPHost.isEmpty();
        MBIPPort = static_cast<std::uint16_t>(ini.ReadInteger(Section, QStringLiteral("Port"), DefaultModbusPort));
        auto* ui = w.ui;
        ui->editSlave->setText(ini.ReadString(Section, QStringLiteral("Slave"), QStringLiteral("$ff")));
        ui->editRegisterSent->setText(ini.ReadString(Section, QStringLiteral("RegSent"), QStringLiteral("$0001")));
        ui->editRegisterAlt->setText(ini.ReadString(Section, QStringLiteral("RegAlt"), QStringLiteral("$0200")));
        ui->editRegisterValue->setText(ini.ReadString(Section, QStringLiteral("Value"), QStringLiteral("$0000")));
        ui->CheckBoxChoice->setChecked(ini.ReadBool(Section, QStringLiteral("BigEndian"), true));
    }
    NetworkKinds::ConnectOrConfig(w, sender, missing);
}

void MBOverIPConnection::SaveConfig(IniFile& ini)
{
    auto* ui = w.ui;
    ini.WriteString(Section, QStringLiteral("Host"), MBIPHost);
    ini.WriteInteger(Section, QStringLiteral("Port"), MBIPPort);
    ini.WriteString(Section, QStringLiteral("Slave"), ui->editSlave->text());
    ini.WriteString(Section, QStringLiteral("RegSent"), ui->editRegisterSent->text());
    ini.WriteString(Section, QStringLiteral("RegAlt"), ui->editRegisterAlt->text());
    ini.WriteString(Section, QStringLiteral("Value"), ui->editRegisterValue->text());
    ini.WriteBool(Section, QStringLiteral("BigEndian"), ui->CheckBoxChoice->isChecked());
}
