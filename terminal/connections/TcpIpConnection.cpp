#include "connections/TcpIpConnection.h"

#include "core/IniFile.h"
#include "core/Settings.h"
#include "connections/NetworkKinds.h"

#include <vector>

namespace {
const QString Section = QStringLiteral("TCPIP");
}

bool TcpIpConnection::clientConnected()
{
    if (client_.Connected()) {
        try {
            // Everything the socket holds now; bounded should a peer stream on.
            for (int i = 0; i < 256 && client_.WaitForInput(0); ++i) { }
        } catch (const modbus::TcpError&) {
            // The connection broke: what arrived before stays buffered.
        }
    }
    if (client_.InputBufferCount() > 0)
        return true;
    if (client_.Connected() && !client_.PeerClosed())
        return true;
    // Closed by the peer (or broken) and nothing left to take: ready again,
    // the next send opens a new connection.
    client_.Disconnect();
    return false;
}

void TcpIpConnection::Connect(QObject*)
{
    w.ShowPort(QStringLiteral("TCP/IP Host:"), TcpHost);
    if (TcpHost.isEmpty())
        return;
    if (clientConnected())
        client_.Disconnect();
    client_.ConnectTimeout = 1000;
    w.EnableSend();
    client_.Host = TcpHost.toStdString();
    client_.Port = TcpPort;
    w.SetLamp(1, QStringLiteral("?"), true);
    w.SetLamp(2, QStringLiteral("."), true);
    w.ShowLamp(1, StatusGreen);
    w.ShowLamp(2, StatusGreen);
}

void TcpIpConnection::Disconnect(QObject*)
{
    if (clientConnected())
        client_.Disconnect();
}

void TcpIpConnection::Config(QObject* sender)
{
    w.CurDisconnect(sender);
    using NetworkKinds::DefaultTcpPort;
    if (const auto answer = w.AskHostPort(QStringLiteral("TCP/IP parameters"), TcpHost, TcpPort, DefaultTcpPort)) {
        TcpHost = answer->host;
        int value = 0;
        const bool parsed = ParseIniInteger(answer->port, value);
        TcpPort = parsed && std::uint16_t(value) != 0 ? std::uint16_t(value) : DefaultTcpPort;
    }
    w.CurConnect(sender);
}

bool TcpIpConnection::SendBuffer(QObject* sender)
{
    w.ShowLamp(1, StatusYellow);
    w.ShowLamp(2, StatusYellow);
    clientConnected();
    const bool connect = !client_.Connected();
    // Bytes the old connection left go to the view before it is replaced.
    if (connect)
        Status(sender);
    const auto bytes = w.SendBytes();
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    send_.Run([&] {
        if (connect)
            client_.Connect();
        client_.WriteBytes(data); // every byte, or it raises
    });
    return true;
}

void TcpIpConnection::Status(QObject*)
{
    // A send owns the client until it ends.
    if (BlockingCall::Running())
        return;
    if (!clientConnected() || client_.InputBufferCount() == 0)
        return;
    const auto bytes = client_.TakeBytes(client_.InputBufferCount());
    // Every byte as received, those from 0x80 up included, in one delivery:
    // the view takes a chunk as it would take its bytes one by one.
    w.Received(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (!client_.Connected() || client_.PeerClosed())
        client_.Disconnect();
}

void TcpIpConnection::LoadConfig(QObject* sender)
{
    bool missing = false;
    {
        IniFile ini(w.SettingsPath());
        TcpHost = ini.ReadString(Section, QStringLiteral("Host"), QString::fromLatin1(Settings::DefaultHost));
        missing = TcpHost.isEmpty();
        TcpPort = static_cast<std::uint16_t>(
            ini.ReadInteger(Section, QStringLiteral("Port"), NetworkKinds::DefaultTcpPort));
    }
    ConnectOrConfig(sender, !missing);
}

void TcpIpConnection::SaveConfig(IniFile& ini)
{
    ini.WriteString(Section, QStringLiteral("Host"), TcpHost);
    ini.WriteInteger(Section, QStringLiteral("Port"), TcpPort);
}
