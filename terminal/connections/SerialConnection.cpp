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
}

SerialPort& SerialConnection::port() const { return w.serialPort(); }

void SerialConnection::SerialConnect(QObject*)
{
    if (SerialDevice.isEmpty())
        return;
    // The port is shared with the Modbus RTU kind: open it on this kind's
    // device and settings, not on whatever the other kind left in it.
    auto& p = port();
    Params.OpenPort(p);

    auto* ui = w.ui;
    ui->ButtonSend->setEnabled(true);
    ui->ConnectionPortName->setText(SerialDevice);
    ui->ConnectionPortName->setLabelText(QStringLiteral("Serial Port:"));
    p.OnRxData = [this](QObject* sender) { SerialRxData(sender); };
    w.SetLamp(1, QStringLiteral("CTS"), true);
    w.SetLamp(2, QStringLiteral("DSR"), true);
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
    Params.TakeFromPort(p);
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
    bool complete = false;
    {
        const IniFile ini(Settings::SettingsFilePath(w.ConfigDir));
        complete = Params.Load(ini, Section, port());
    }
    ConnectOrConfig(w, complete, Sender);
}

void SerialConnection::SaveConfig(IniFile& ini)
{
    Params.Save(ini, Section);
}
