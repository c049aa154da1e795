#pragma once
// A connection kind for tests: it records what the window asks of it, keeps
// the bytes of each send, and fails where a test tells it to. Put in a kind's
// place with MainWindow::ReplaceKind().
#include "connections/Connection.h"
#include "core/IniFile.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <vector>

struct FakeKind : Connection {
    FakeKind(ConnectionHost& w, int index) : Connection(w), index(index) {}

    bool ConnectsAgainAfterSelect() const override { return again; }
    bool HasSendAltBuffer() const override { return alt; }
    void Status(QObject*) override { ++status; }
    void Config(QObject*) override { ++config; }
    void Connect(QObject*) override
    {
        ++connects;
        if (throwOnConnect)
            throw std::runtime_error("Could not open device /dev/none");
    }
    void Disconnect(QObject*) override
    {
        ++disconnects;
        if (throwOnDisconnect)
            throw std::runtime_error("Could not close device /dev/none");
    }
    bool SendBuffer(QObject* sender) override
    {
        ++sends;
        const auto bytes = w.SendBytes();
        sent.push_back(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        senders.push_back(sender);
        if (throwOnSend)
            throw std::runtime_error("line is down");
        return sendGoesOut;
    }
    void SendAltBuffer(QObject* s) override { altSenders.push_back(s); }
    void LoadConfig(QObject* sender) override
    {
        ++loads;
        if (connectsOnLoad)
            w.CurConnect(sender);
    }
    void SaveConfig(IniFile& ini) override { ini.WriteString(QStringLiteral("Kind%1").arg(index), "Saved", "yes"); }

    int index;                    // the interface number it stands in for
    bool again = false;           // ConnectsAgainAfterSelect
    bool alt = false;             // HasSendAltBuffer
    bool connectsOnLoad = false;  // LoadConfig connects, as a kind with complete parameters does
    bool throwOnConnect = false, throwOnDisconnect = false, throwOnSend = false;
    bool sendGoesOut = true;      // what SendBuffer answers when it does not throw
    int status = 0, config = 0, connects = 0, disconnects = 0, sends = 0, loads = 0;
    std::vector<QByteArray> sent;
    std::vector<QObject*> senders;
    std::vector<QObject*> altSenders;
};
