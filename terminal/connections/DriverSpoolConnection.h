#pragma once
#include "connections/Connection.h"

// Raw print jobs to a printer queue.
// Not built yet: its menu item stays disabled until it is.
class DriverSpoolConnection final : public Connection
{
public:
    using Connection::Connection;
    int InterfaceIndex() const override { return 2; }
    QString MenuItemName() const override { return QStringLiteral("DriverSpoolMenu"); }
    bool Available() const override { return false; }
    bool ConnectsAgainAfterSelect() const override { return true; }

    void Status(QObject*) override {}
    void Config(QObject*) override {}
    void Connect(QObject*) override {}
    void Disconnect(QObject*) override {}
    void SendBuffer(QObject*) override {}
    void LoadConfig(QObject*) override {}
};
