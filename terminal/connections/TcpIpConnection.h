#pragma once
// Raw bytes over a TCP connection. The connection opens at the first send
// (host-name lookup and connect 1 s each at most) and stays open until the kind disconnects or
// connects again; what the peer sends is taken at each status tick. A send's
// connect and write run with the window alive (BlockingCall): a peer that
// stops reading, a printer out of paper say, holds the write for as long.
#include "connections/Connection.h"
#include "connections/NetworkKinds.h"

#include "widgets/BlockingCall.h"

#include "TcpClient.h"

#include <QString>

#include <cstdint>

class TcpIpConnection final : public Connection
{
public:
    using Connection::Connection;


    // The slot operations, one per role (TcpIpStatus, TcpIpConfig, TcpIpConnect, TcpIpDisconnect,
    // TcpIpSendBuffer).
    void Status(QObject* sender) override;
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject* sender) override;
    bool SendBuffer(QObject* sender) override;
    void LoadConfig(QObject* sender) override;
    void SaveConfig(IniFile& ini) override;

    modbus::TcpClient& TCPIPClient() { return client_; }

    QString TcpHost;
    std::uint16_t TcpPort = NetworkKinds::DefaultTcpPort;

private:
    // True while a connection is open or received bytes wait in the input
    // buffer; moves what the socket holds into that buffer, without waiting.
    bool clientConnected();

    modbus::TcpClient client_;
    BlockingCall send_;   // after the client: a running send ends first
};
