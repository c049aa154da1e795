#pragma once
#include "connections/Connection.h"

// The raw serial line.
// Not built yet: its menu item stays disabled until it is.
class SerialConnection final : public Connection
{
public:
    using Connection::Connection;
    int InterfaceIndex() const override { return 1; }
    QString MenuItemName() const override { return QStringLiteral("SerialMenu"); }
    bool Available() const override { return false; }

    void Status(QObject*) override {}
    void Config(QObject*) override {}
    void Connect(QObject*) override {}
    void Disconnect(QObject*) override {}
    void SendBuffer(QObject*) override {}
    void LoadConfig(QObject*) override {}
};
