#pragma once
#include "connections/Connection.h"

#include "core/RtuMaster.h"
#include "connections/SerialKindParams.h"

class SerialPort;

// Modbus RTU master over the serial line: Send writes the send text as
// registers (function 16), Read and Write read one or two registers
// (function 3) or write one (function 6). Answers are collected as they
// arrive and count only when whole and fitting the request (RtuMaster); the
// lamps show answer and time-out. Works through the window's serial port,
// shared with the Serial kind and the binary file send.
class MBOverSerialConnection final : public Connection
{
public:
    explicit MBOverSerialConnection(ConnectionHost& host);

    bool HasSendAltBuffer() const override { return true; }
    // The slot operations, one per role (MBOverSerialStatus, MBOverSerialConfig, MBOverSerialConnect,
    // MBOverSerialDisconnect, MBOverSerialSendBuffer, MBOverSerialSendAltBuffer); SendAltBuffer reads or
    // writes as the Sender is ButtonRead or ButtonWrite, and does nothing for any other.
    void Status(QObject* sender) override;
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject* sender) override;
    bool SendBuffer(QObject* sender) override;
    void SendAltBuffer(QObject* sender) override;
    void LoadConfig(QObject* sender) override;
    void SaveConfig(IniFile& ini) override;

    // The port's receive event while this kind is connected.
    void MBOverSerialRxData(QObject* Sender);

    // Parameters, saved in section "MBOverSerial"; an empty device means
    // "not configured", an index of -1 "not set".
    SerialKindParams MBSerial;
    QString& MBSerialDevice = MBSerial.Device;
    int& MBSerialBaudIndex = MBSerial.BaudIndex;
    int& MBSerialDataIndex = MBSerial.DataIndex;
    int& MBSerialStopIndex = MBSerial.StopIndex;
    int& MBSerialParityIndex = MBSerial.ParityIndex;
    int& MBSerialControlIndex = MBSerial.ControlIndex;

    // The request and answer state (awaited slave and function, time-out).
    const RtuMaster& Master() const { return m_master; }

private:
    SerialPort& port() const;
    // Step 1 of every request: the port must take a frame within 2 ms.
    bool CanWrite();
    void WriteFrame(const Rtu::Frame& frame);

    RtuMaster m_master;
    // The receive event runs again while a lamp change lets the event loop
    // run; the outer run then reads what came, so bytes keep their order.
    bool m_receiving = false;
};
