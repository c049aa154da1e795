#pragma once
// What a serial connection kind keeps of the window's shared serial port: its
// own device name and the ordinals of the five line settings, with the keys
// its settings section stores them under. The Serial kind and the Modbus RTU
// kind each hold one, so switching between them reopens the port on the
// selected kind's line.
#include <QString>

class ConnectionHost;
class IniFile;
class SerialPort;

// How a serial kind shows itself on the connection bar.
struct SerialKindLook {
    QString portLabel;
    QString lamp1, lamp2;
};

struct SerialKindParams {
    QString Device;       // empty: not configured
    int BaudIndex = -1;   // -1: not set
    int DataIndex = -1;
    int StopIndex = -1;
    int ParityIndex = -1;
    int ControlIndex = -1;

    // Opens the port on this device and these settings; a port open on
    // another device is closed first. Throws the port's error when it cannot
    // open (std::runtime_error "Could not open device ...").
    void OpenPort(SerialPort& port) const;

    // A kind's connect up to the open port: the bar takes the kind's label
    // and device also when the device is empty (false: nothing opened) or
    // will not open. Then the lamps show with the kind's captions, and should
    // the open fail they turn red and the failure goes on to the caller.
    bool ShowAndOpen(ConnectionHost& host, const SerialKindLook& look, SerialPort& port) const;

    // Takes what the port holds, as after its settings dialog.
    void TakeFromPort(const SerialPort& port);

    // Reads "Device" and the five index keys of `section` and puts each
    // present value into the port (flow control last). Gives false when the
    // device is empty or an index is missing, malformed or refused by the
    // port: the kind then asks the user instead of connecting.
    bool Load(const IniFile& ini, const QString& section, SerialPort& port);

    void Save(IniFile& ini, const QString& section) const;
};
