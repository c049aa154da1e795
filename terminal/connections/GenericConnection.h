#pragma once
#include "connections/Connection.h"

// The placeholder kind: shows its name in the connection bar and sends nothing.
class GenericConnection final : public Connection
{
public:
    using Connection::Connection;
    bool ConnectsAgainAfterSelect() const override { return true; }

    // The slot operations, one per role (GenericStatus, GenericConfig, GenericConnect, GenericDisconnect,
    // GenericSendBuffer).
    void Status(QObject*) override {}
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject*) override {}
    bool SendBuffer(QObject*) override { return false; }
    void LoadConfig(QObject* sender) override;
};
