#pragma once
#include "connections/Connection.h"

// Raw bytes over a TCP connection.
// Not built yet: its menu item stays disabled until it is.
class TcpIpConnection final : public Connection
{
public:
    using Connection::Connection;
    int InterfaceIndex() const override { return 5; }
    QString MenuItemName() const override { return QStringLiteral("TcpIpMenu"); }
    bool Available() const override { return false; }

    void Status(QObject*) override {}
    void Config(QObject*) override {}
    void Connect(QObject*) override {}
    void Disconnect(QObject*) override {}
    void SendBuffer(QObject*) override {}
    void LoadConfig(QObject*) override {}
};
