#include "connections/SerialConnection.h"

#include "core/IniFile.h"
#include "platform/SerialPort.h"

namespace {
const QString Section = QStringLiteral("Serial");
}

SerialPort& SerialConnection::port() const { return w.serialPort(); }

void SerialConnection::Connect(QObject*)
{
    // The port is shared with the Modbus RTU kind: open it on this kind's
    // device and settings, not on whatever the other kind left in it.
    auto& p = port();
    if (!Params.ShowAndOpen(w, {QStringLiteral("Serial Port:"), QStringLiteral("CTS"), QStringLiteral("DSR")}, p))
        return;

    w.EnableSend();
    p.OnRxData = [this](QObject* sender) { SerialRxData(sender); };
}

void SerialConnection::Disconnect(QObject*)
{
    auto& p = port();
    p.Purge();
    p.OnRxData = nullptr;
    p.setActive(false);
}

void SerialConnection::Config(QObject* Sender)
{
    w.CurDisconnect(Sender);
    auto& p = port();
    p.ExecuteSettingsDialog(w.DialogParent());
    // Confirmed or not, the kind takes what the port now holds.
    Params.TakeFromPort(p);
    w.CurConnect(Sender);
}

bool SerialConnection::SendBuffer(QObject*)
{
    auto& p = port();
    // A send while earlier bytes still wait is dropped, without a word.
    if (p.OutputQueueCount() != 0)
        return false;
    const auto bytes = w.SendBytes();
    p.Write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // A closed port takes the write and drops it; a lost device has thrown.
    return p.Active();
}

void SerialConnection::SerialRxData(QObject*)
{
    // Everything waiting, in one chunk: a flooding device costs one receive
    // event per burst, not one per byte.
    w.Received(port().ReadAll());
}

void SerialConnection::Status(QObject*)
{
    auto& p = port();
    if (!p.Active())
        return;
    // A device without modem lines leaves the lamps as they are.
    const auto lines = p.ModemLineState();
    if (!lines)
        return;
    w.ShowLamp(1, lines->cts ? StatusGreen : StatusRed);
    w.ShowLamp(2, lines->dsr ? StatusGreen : StatusRed);
}

void SerialConnection::LoadConfig(QObject* Sender)
{
    bool complete = false;
    {
        const IniFile ini(w.SettingsPath());
        complete = Params.Load(ini, Section, port());
    }
    ConnectOrConfig(Sender, complete);
}

void SerialConnection::SaveConfig(IniFile& ini)
{
    Params.Save(ini, Section);
}
