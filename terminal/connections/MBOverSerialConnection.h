#pragma once
#include "connections/Connection.h"

// Modbus RTU master over the serial line.
// Not built yet: its menu item stays disabled until it is.
class MBOverSerialConnection final : public Connection
{
public:
    using Connection::Connection;
    int InterfaceIndex() const override { return 3; }
    QString MenuItemName() const override { return QStringLiteral("MBOverSerialMenu"); }
    bool Available() const override { return false; }

    bool HasSendAltBuffer() const override { return true; }
    void Status(QObject*) override {}
    void Config(QObject*) override {}
    void Connect(QObject*) override {}
    void Disconnect(QObject*) override {}
    void SendBuffer(QObject*) override {}
    void LoadConfig(QObject*) override {}
};
