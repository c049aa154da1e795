/*
 * Stores, loads, saves and applies one serial kind's line settings. A table of five entries ties
 * each index field to its ini key, the port setter that applies it and a getter that reads the
 * port's current setting back as an ordinal. OpenPort, TakeFromPort, Load and Save all walk that
 * same list in the same order, with flow control last. ShowAndOpen wraps OpenPort with the
 * connection bar's label and lamps.
 */
#include "connections/SerialKindParams.h"

#include "connections/ConnectionHost.h"
#include "core/IniFile.h"
#include "platform/SerialPort.h"

#include <exception>

namespace {

// The five settings in the order they are read, written and applied.
struct IndexKey {
    const char* key;
    // The member of SerialKindParams this entry reads and writes.
    int SerialKindParams::*field;
    // The port setter that applies the ordinal, and may throw when it refuses it.
    void (SerialPort::*apply)(int);
    int (*ofPort)(const SerialPort&);
};

const IndexKey IndexKeys[] = {
    {"BaudIndex", &SerialKindParams::BaudIndex, &SerialPort::setBaudRateIndex,
     [](const SerialPort& p) { return Ordinal(p.BaudRate()); }},
    {"DataIndex", &SerialKindParams::DataIndex, &SerialPort::setDataBitsIndex,
     [](const SerialPort& p) { return Ordinal(p.DataBits()); }},
    {"StopIndex", &SerialKindParams::StopIndex, &SerialPort::setStopBitsIndex,
     [](const SerialPort& p) { return Ordinal(p.StopBits()); }},
    {"ParityIndex", &SerialKindParams::ParityIndex, &SerialPort::setParityIndex,
     [](const SerialPort& p) { return Ordinal(p.Parity()); }},
    {"ControlIndex", &SerialKindParams::ControlIndex, &SerialPort::setFlowControlIndex,
     [](const SerialPort& p) { return Ordinal(p.FlowControl()); }},
};

} // namespace

void SerialKindParams::OpenPort(SerialPort& port) const
{
    // A port open on a different device is closed so the new device opens fresh. A port open on
    // the same device is not closed here and only takes the settings.
    if (port.Active() && port.OpenedDevice() != Device)
        port.setActive(false);
    port.setDevice(Device);
    for (const auto& k : IndexKeys)
        if (this->*k.field >= 0)
            (port.*k.apply)(this->*k.field);
    port.setActive(true);
}

bool SerialKindParams::ShowAndOpen(ConnectionHost& host, const SerialKindLook& look, SerialPort& port) const
{
    // The bar says which kind is selected, as the menu does, whether or not
    // its line opens.
    host.ShowPort(look.portLabel, Device);
    // An empty device returns before any lamp is set, so the bar shows the kind's label with no
    // device.
    if (Device.isEmpty())
        return false;
    host.SetLamp(1, look.lamp1, true);
    host.SetLamp(2, look.lamp2, true);
    try {
        OpenPort(port);
    } catch (...) {
        // No line: the lamps say so until the port opens.
        host.ShowLamp(1, StatusRed);
        host.ShowLamp(2, StatusRed);
        // Rethrown so the caller reports the failure, while the lamps stay red.
        throw;
    }
    return true;
}

void SerialKindParams::TakeFromPort(const SerialPort& port)
{
    // Every field is overwritten, so an unset -1 becomes whatever the port now holds.
    Device = port.Device();
    for (const auto& k : IndexKeys)
        this->*k.field = k.ofPort(port);
}

bool SerialKindParams::Load(const IniFile& ini, const QString& section, SerialPort& port)
{
    bool complete = true;
    // A missing device does not stop the loop below, so the indexes are still read and kept for
    // the next save.
    Device = ini.ReadString(section, QStringLiteral("Device"), QString());
    if (Device.isEmpty())
        complete = false;
    else
        port.setDevice(Device);
    for (const auto& k : IndexKeys) {
        // A missing key gives -1, which is stored as "not set".
        const int value = ini.ReadInteger(section, QString::fromLatin1(k.key), -1);
        // Stored before the checks, so even a refused value is saved back as it was read.
        this->*k.field = value;
        if (value < 0) {
            complete = false;
            continue;
        }
        try {
            (port.*k.apply)(value);
        } catch (const std::exception&) {
            // An ordinal past its list, or one the port refuses, counts as
            // missing: the user chooses again.
            complete = false;
        }
    }
    return complete;
}

void SerialKindParams::Save(IniFile& ini, const QString& section) const
{
    // Unset indexes are written as -1, so a later Load sees them as missing again.
    ini.WriteString(section, QStringLiteral("Device"), Device);
    for (const auto& k : IndexKeys)
        ini.WriteInteger(section, QString::fromLatin1(k.key), this->*k.field);
}
