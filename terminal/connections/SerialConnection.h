#pragma once
#include "connections/Connection.h"
#include "connections/SerialKindParams.h"

class SerialPort;

// The raw serial line: sends the send buffer as it stands and shows every
// byte that arrives. Works through the window's serial port, which the
// Modbus RTU kind and the binary file send share.
class SerialConnection final : public Connection
{
public:
    using Connection::Connection;

    // The slot operations, one per role (SerialStatus, SerialConfig, SerialConnect, SerialDisconnect,
    // SerialSendBuffer).
    void Status(QObject* sender) override;
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject* sender) override;
    bool SendBuffer(QObject* sender) override;
    void LoadConfig(QObject* sender) override;
    void SaveConfig(IniFile& ini) override;

    // The port's receive event while this kind is connected.
    void SerialRxData(QObject* Sender);

    // Parameters, saved in section "Serial"; an empty device means "not
    // configured", an index of -1 "not set".
    SerialKindParams Params;
    QString& SerialDevice = Params.Device;
    int& SerialBaudIndex = Params.BaudIndex;
    int& SerialDataIndex = Params.DataIndex;
    int& SerialStopIndex = Params.StopIndex;
    int& SerialParityIndex = Params.ParityIndex;
    int& SerialControlIndex = Params.ControlIndex;

private:
    SerialPort& port() const;
};
