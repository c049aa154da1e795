#include "connections/MBOverSerialConnection.h"

#include "IniFile.h"
#include "MainWindow.h"
#include "Settings.h"
#include "ValueFormats.h"
#include "platform/SerialPort.h"
#include "ui_MainWindow.h"
#include "widgets/LabeledEdit.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

const QString Section = QStringLiteral("MBOverSerial");

// The shared Modbus edits and their keys and defaults, in reading order.
struct EditKey {
    const char* key;
    const char* def;
    LabeledEdit* Ui::MainWindow::*edit;
};

const EditKey EditKeys[] = {
    {"Slave", "$01", &Ui::MainWindow::editSlave},
    {"RegSent", "$0001", &Ui::MainWindow::editRegisterSent},
    {"RegAlt", "$0200", &Ui::MainWindow::editRegisterAlt},
    {"Value", "$0000", &Ui::MainWindow::editRegisterValue},
};

std::uint8_t SlaveOf(const LabeledEdit* edit)
{
    return static_cast<std::uint8_t>(Rtu::NumberFieldValue(edit->text()) & 0xFF);
}

std::uint16_t WordOf(const LabeledEdit* edit)
{
    return static_cast<std::uint16_t>(Rtu::NumberFieldValue(edit->text()) & 0xFFFF);
}

} // namespace

MBOverSerialConnection::MBOverSerialConnection(MainWindow& window)
    : Connection(window),
      m_master(ReadValue,
               {[this](int lamp, std::uint8_t state) {
                    w.ShowStatusByShapeColor(lamp == 1 ? static_cast<QWidget*>(w.ui->Status1Shape)
                                                       : static_cast<QWidget*>(w.ui->Status2Shape),
                                             state);
                },
                [this](const ReadValueBuffer& bytes) {
                    ValueFormats::ShowReadValue(w.ui->ComboBoxConversion, w.ui->editRegisterValue, bytes);
                }})
{
}

SerialPort& MBOverSerialConnection::port() const { return w.serialPort(); }

void MBOverSerialConnection::MBOverSerialConnect(QObject*)
{
    if (MBSerialDevice.isEmpty())
        return;
    auto& p = port();
    // The port is shared with the Serial kind: open it on this kind's device
    // and settings, not on whatever the other kind left in it.
    MBSerial.OpenPort(p);

    auto* ui = w.ui;
    ui->ButtonSend->setEnabled(true);
    ui->ConnectionPortName->setText(MBSerialDevice);
    ui->ConnectionPortName->setLabelText(QStringLiteral("MBSerial Port:"));
    p.OnRxData = [this](QObject* sender) { MBOverSerialRxData(sender); };
    w.SetLamp(1, QStringLiteral("Answer"), true);
    w.SetLamp(2, QStringLiteral("Timeout OR Data-Qty"), true);

    ui->editRegisterAlt->setToolTip(QStringLiteral("R/W Start Register"));
    ui->editRegisterAlt->show();
    ui->editRegisterValue->setToolTip(QStringLiteral("R/W Value"));
    ui->editRegisterValue->show();
    ui->ComboBoxConversion->setToolTip(QStringLiteral("Select Read Data Type"));
    ui->ComboBoxConversion->setCurrentIndex(0);
    ui->ComboBoxConversion->show();
    ui->editRegisterSent->setToolTip(QStringLiteral("Send Start Register"));
    ui->editRegisterSent->show();
    ui->editSlave->setToolTip(QStringLiteral("Slave Id"));
    ui->editSlave->show();
    ui->CheckBoxChoice->setText(QStringLiteral("Big Endian"));
    ui->CheckBoxChoice->show();
    ui->GroupAlt->setTitle(QStringLiteral("Read/Write registers"));
    ui->GroupAlt->show();
    ui->ButtonRead->setEnabled(true);
    ui->ButtonRead->show();
    ui->ButtonWrite->setEnabled(true);
    ui->ButtonWrite->show();

    m_master.Connected();
}

void MBOverSerialConnection::MBOverSerialDisconnect(QObject*)
{
    auto& p = port();
    p.Purge();
    p.OnRxData = nullptr;
    p.setActive(false);
}

void MBOverSerialConnection::MBOverSerialConfig(QObject* Sender)
{
    w.CurDisconnect(Sender);
    auto& p = port();
    p.ExecuteSettingsDialog(&w);
    // Confirmed or not, the kind takes what the port now holds.
    MBSerial.TakeFromPort(p);
    w.CurConnect(Sender);
}

void MBOverSerialConnection::MBOverSerialStatus(QObject*)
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

void MBOverSerialConnection::MBOverSerialSendBuffer(QObject*)
{
    if (!CanWrite())
        return;
    auto* ui = w.ui;
    const auto count = static_cast<std::size_t>(std::clamp(w.SendCount, 0, int(w.SendData.size())));
    const auto frame = m_master.BeginSend(SlaveOf(ui->editSlave), WordOf(ui->editRegisterSent),
                                          {w.SendData.data(), count}, ui->CheckBoxChoice->isChecked());
    if (frame)
        WriteFrame(*frame);
}

void MBOverSerialConnection::MBOverSerialSendAltBuffer(QObject* Sender)
{
    auto* ui = w.ui;
    const bool read = Sender == ui->ButtonRead;
    if (!read && Sender != ui->ButtonWrite)
        return;
    if (!CanWrite())
        return;
    if (read) {
        const auto quantity = ValueFormats::RegisterCount(ValueFormats::SelectedEntry(ui->ComboBoxConversion));
        WriteFrame(m_master.BeginRead(SlaveOf(ui->editSlave), WordOf(ui->editRegisterAlt), quantity));
    } else {
        WriteFrame(m_master.BeginWrite(SlaveOf(ui->editSlave), WordOf(ui->editRegisterAlt),
                                       WordOf(ui->editRegisterValue), ui->CheckBoxChoice->isChecked()));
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
        w.RxString = chunk;
        m_master.Receive({reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                          static_cast<std::size_t>(chunk.size())});
        // Every byte reaches the view, in order, once the parser has seen
        // it; handing the chunk over at once keeps a babbling line cheap.
        w.ReceiveMemoAdd(chunk);
    }
}

void MBOverSerialConnection::MBOverSerialLoadConfig(QObject* Sender)
{
    bool complete;
    {
        const IniFile ini(Settings::SettingsFilePath(w.ConfigDir));
        complete = MBSerial.Load(ini, Section, port());
        auto* ui = w.ui;
        for (const auto& e : EditKeys)
            (ui->*e.edit)->setText(ini.ReadString(Section, QString::fromLatin1(e.key), QString::fromLatin1(e.def)));
        ui->CheckBoxChoice->setChecked(ini.ReadBool(Section, QStringLiteral("BigEndian"), true));
    }
    ConnectOrConfig(w, complete, Sender);
}

void MBOverSerialConnection::SaveConfig(IniFile& ini)
{
    MBSerial.Save(ini, Section);
    for (const auto& e : EditKeys)
        ini.WriteString(Section, QString::fromLatin1(e.key), (w.ui->*e.edit)->text());
    ini.WriteBool(Section, QStringLiteral("BigEndian"), w.ui->CheckBoxChoice->isChecked());
}
