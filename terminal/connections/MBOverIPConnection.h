#pragma once
#include "connections/Connection.h"

// Modbus TCP through the ModBusClient component.
// Not built yet: its menu item stays disabled until it is.
class MBOverIPConnection final : public Connection
{
public:
    using Connection::Connection;
    int InterfaceIndex() const override { return 4; }
    QString MenuItemName() const override { return QStringLiteral("MBOverIPMenu"); }
    bool Available() const override { return false; }

    bool HasSendAltBuffer() const override { return true; }
    void Status(QObject*) override {}
    void Config(QObject*) override {}
    void Connect(QObject*) override {}
    void Disconnect(QObject*) override {}
    void SendBuffer(QObject*) override {}
    void LoadConfig(QObject*) override {}
};
