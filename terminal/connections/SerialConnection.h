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

    void Status(QObject* sender) override { SerialStatus(sender); }
    void Config(QObject* sender) override { SerialConfig(sender); }
    void Connect(QObject* sender) override { SerialConnect(sender); }
    void Disconnect(QObject* sender) override { SerialDisconnect(sender); }
    bool SendBuffer(QObject* sender) override { return SerialSendBuffer(sender); }
    void LoadConfig(QObject* sender) override { SerialLoadConfig(sender); }
    void SaveConfig(IniFile& ini) override;

    void SerialStatus(QObject* Sender);
    void SerialConfig(QObject* Sender);
    void SerialConnect(QObject* Sender);
    void SerialDisconnect(QObject* Sender);
    bool SerialSendBuffer(QObject* Sender);
    void SerialLoadConfig(QObject* Sender);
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
