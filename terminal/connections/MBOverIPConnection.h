#pragma once
// Modbus TCP through the kind's own ModBusClient: Send writes the send text as
// holding registers, Read shows one or two registers in the chosen value
// format, Write sets one register. Every request opens and closes its own
// TCP connection (the client's AutoConnect), so connect and disconnect only
// configure the client and the connection bar. The register fields count
// from 1 (register N is address N - 1, the client's BaseRegister), so they
// take 1 to 65536, unlike the serial kind's, which hold the address.
#include "connections/Connection.h"
#include "connections/NetworkKinds.h"

#include "widgets/BlockingCall.h"

#include "ModbusClient.h"

#include <QMetaObject>
#include <QString>

#include <cstdint>

class MBOverIPConnection final : public Connection
{
public:
    // Longest host-name lookup, and then longest connect, of a request.
    static constexpr int ConnectTimeoutMs = 3000;

    explicit MBOverIPConnection(ConnectionHost& host);
    ~MBOverIPConnection() override;

    bool HasSendAltBuffer() const override { return true; }

    // The slot operations, one per role (MBOverIPStatus, MBOverIPConfig, MBOverIPConnect,
    // MBOverIPDisconnect, MBOverIPSendBuffer, MBOverIPSendAltBuffer); SendAltBuffer reads or writes as the
    // Sender is ButtonRead or ButtonWrite, and does nothing for any other.
    void Status(QObject*) override {}
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject* sender) override;
    bool SendBuffer(QObject* sender) override;
    void SendAltBuffer(QObject* sender) override;
    void LoadConfig(QObject* sender) override;
    void SaveConfig(IniFile& ini) override;

    // Follows the slave field into the client's unit id while this kind is
    // selected; a text that holds no slave number changes nothing.
    void editSlaveChange(QObject* sender);

    modbus::ModBusClient& ModBusOverIPClient() { return client_; }

    QString MBIPHost;
    std::uint16_t MBIPPort = NetworkKinds::DefaultModbusPort;

private:
    void MBOverIPShowRegisters(int quantity, const std::uint16_t* registers);

    modbus::ModBusClient client_;
    // Each exchange (connect, request, up to the client's TimeOut for the
    // answer, disconnect) runs here, the window alive meanwhile. After the
    // client: a running exchange ends before the client goes.
    BlockingCall exchange_;
    QMetaObject::Connection slaveChanged_;
};
