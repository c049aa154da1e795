#pragma once
// Everything a connection kind may use of the window around it. The main
// window implements it; tests build a kind against a recording double.
// Message boxes do not go through here: a kind shows them with
// widgets/MessageDialog.h, as the window does.
#include "connections/ModbusFields.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class QObject;
class QWidget;
class SerialPort;

// Lamp states of the connection bar.
inline constexpr std::uint8_t StatusRed = 0;
inline constexpr std::uint8_t StatusGreen = 1;
inline constexpr std::uint8_t StatusYellow = 2;

struct HostPort {
    QString host, port;   // as typed
};

class Connection;

class ConnectionHost
{
public:
    // ---- connection bar
    virtual void ShowPort(const QString& label, const QString& text) = 0;
    virtual void ShowPortText(const QString& text) = 0;   // the label stays
    virtual void EnableSend() = 0;                        // the Send button
    // Names lamp 1 or 2 and shows or hides it with its caption.
    virtual void SetLamp(int lamp, const QString& caption, bool shown) = 0;
    // Colours lamp 1 or 2 (StatusRed ...), then lets the event loop run once
    // so the colour is painted before a blocking call that may follow.
    virtual void ShowLamp(int lamp, std::uint8_t state) = 0;

    // ---- data
    // The encoded send text: the send buffer up to its count.
    virtual std::span<const std::uint8_t> SendBytes() const = 0;
    // Received bytes for the receive view, in arrival order, on the GUI thread.
    virtual void Received(const QByteArray& chunk) = 0;
    virtual const ModbusFields& Modbus() = 0;   // the Modbus kinds' form fields

    // ---- shared resources
    virtual QString SettingsPath() const = 0;   // the settings file
    // The one serial port of the two serial kinds and the binary file send.
    virtual SerialPort& serialPort() = 0;
    // The host/port dialog; nullopt when it was cancelled.
    virtual std::optional<HostPort> AskHostPort(const QString& caption, const QString& host, std::uint16_t port,
                                                std::uint16_t defaultPort) = 0;
    virtual QWidget* DialogParent() = 0;                        // of a kind's own dialogs
    virtual bool IsCurrent(const Connection& kind) const = 0;   // the selected kind

    // ---- the current kind's slots, from a kind's Config and LoadConfig
    virtual void CurConfig(QObject* Sender) = 0;
    virtual void CurConnect(QObject* Sender) = 0;
    virtual void CurDisconnect(QObject* Sender) = 0;

protected:
    ~ConnectionHost() = default;
};
