#include "connections/SerialConnection.h"

#include "IniFile.h"
#include "MainWindow.h"
#include "Settings.h"
#include "platform/SerialPort.h"
#include "ui_MainWindow.h"
#include "widgets/LabeledEdit.h"

#include <QLabel>
#include <QPushButton>

namespace {

const QString Section = QStringLiteral("Serial");

// The five index keys in the order they are read, written and applied
// (flow control always last).
struct IndexKey {
    const char* key;
    int SerialConnection::*field;
    void (SerialPort::*apply)(int);
    int (*ofPort)(const SerialPort&);
};

const IndexKey IndexKeys[] = {
    {"BaudIndex", &SerialConnection::SerialBaudIndex, &SerialPort::setBaudRateIndex,
     [](const SerialPort& p) { return Ordinal(p.BaudRate()); }},
    {"DataIndex", &SerialConnection::SerialDataIndex, &SerialPort::setDataBitsIndex,
     [](const SerialPort& p) { return Ordinal(p.DataBits()); }},
    {"StopIndex", &SerialConnection::SerialStopIndex, &SerialPort::setStopBitsIndex,
     [](const SerialPort& p) { return Ordinal(p.StopBits()); }},
    {"ParityIndex", &SerialConnection::SerialParityIndex, &SerialPort::setParityIndex,
     [](const SerialPort& p) { return Ordinal(p.Parity()); }},
    {"ControlIndex", &SerialConnection::SerialControlIndex, &SerialPort::setFlowControlIndex,
     [](const SerialPort& p) { return Ordinal(p.FlowControl()); }},
};

} // namespace

SerialPort& SerialConnection::port() const { return w.serialPort(); }

void SerialConnection::SerialConnect(QObject*)
{
    if (SerialDevice.isEmpty())
        return;
    auto& p = port();
    // The port is shared with the Modbus RTU kind: open it on this kind's
    // device and settings, not on whatever the other kind left in it.
    if (p.Active() && p.OpenedDevice() != SerialDevice)
        p.setActive(false);
    p.setDevice(SerialDevice);
    for (const auto& k : IndexKeys)
        if (this->*k.field >= 0)
            (p.*k.apply)(this->*k.field);
    p.setActive(true);

    auto* ui = w.ui;
    ui->ButtonSend->setEnabled(true);
    ui->ConnectionPortName->setText(SerialDevice);
    ui->ConnectionPortName->setLabelText(QStringLiteral("Serial Port:"));
    p.OnRxData = [this](QObject* sender) { SerialRxData(sender); };
    ui->Status1Label->setText(QStringLiteral("CTS"));
    ui->Status1Label->show();
    ui->Status1Shape->show();
    ui->Status2Label->setText(QStringLiteral("DSR"));
    ui->Status2Label->show();
    ui->Status2Shape->show();
}

void SerialConnection::SerialDisconnect(QObject*)
{
    auto& p = port();
    p.Purge();
    p.OnRxData = nullptr;
    p.setActive(false);
}

void SerialConnection::SerialConfig(QObject* Sender)
{
    w.CurDisconnect(Sender);
    auto& p = port();
    p.ExecuteSettingsDialog(&w);
    // Confirmed or not, the kind takes what the port now holds.
    SerialDevice = p.Device();
    for (const auto& k : IndexKeys)
        this->*k.field = k.ofPort(p);
    w.CurConnect(Sender);
}

void SerialConnection::SerialSendBuffer(QObject*)
{
    auto& p = port();
    // A send while earlier bytes still wait is dropped, without a word.
    if (p.OutputQueueCount() != 0)
        return;
    p.Write(reinterpret_cast<const char*>(w.SendData.data()), w.SendCount);
}

void SerialConnection::SerialRxData(QObject*)
{
    // Everything waiting, in one chunk: a flooding device costs one receive
    // event per burst, not one per byte.
    w.RxString = port().ReadAll();
    w.ReceiveMemoAdd(w.RxString);
}

void SerialConnection::SerialStatus(QObject*)
{
    auto& p = port();
    if (!p.Active())
        return;
    // A device without modem lines leaves the lamps as they are.
    const auto lines = p.ModemLineState();
    if (!lines)
        return;
    w.ShowStatusByShapeColor(w.ui->Status1Shape, lines->cts ? StatusGreen : StatusRed);
    w.ShowStatusByShapeColor(w.ui->Status2Shape, lines->dsr ? StatusGreen : StatusRed);
}

void SerialConnection::SerialLoadConfig(QObject* Sender)
{
    bool missing = false;
    {
        const IniFile ini(Settings::SettingsFilePath(w.ConfigDir));
        auto& p = port();
        SerialDevice = ini.ReadString(Section, QStringLiteral("Device"), QString());
        if (SerialDevice.isEmpty())
            missing = true;
        else
            p.setDevice(SerialDevice);
        for (const auto& k : IndexKeys) {
            const int value = ini.ReadInteger(Section, QString::fromLatin1(k.key), -1);
            this->*k.field = value;
            if (value < 0) {
                missing = true;
                continue;
            }
            try {
                (p.*k.apply)(value);
            } catch (const std::exception&) {
                // An ordinal past its list, or one the port refuses, is
                // treated like a missing one: the user chooses again.
                missing = true;
            }
        }
    }
    if (missing) {
        w.CurConfig(Sender);
        return;
    }
    try {
        w.CurConnect(Sender);
    } catch (const std::exception&) {
        w.CurConfig(Sender);
    }
}

void SerialConnection::SaveConfig(IniFile& ini)
{
    ini.WriteString(Section, QStringLiteral("Device"), SerialDevice);
    for (const auto& k : IndexKeys)
        ini.WriteInteger(Section, QString::fromLatin1(k.key), this->*k.field);
}
