#pragma once
// A ConnectionHost without the main window: it records what a connection
// kind does to it. The Modbus fields are real widgets (offscreen), the shared
// serial port is a FakeSerialPort, the settings file lives in a temporary
// folder and the host/port dialog answers what the test put in.
#include "core/IniFile.h"
#include "core/Settings.h"
#include "widgets/FormatList.h"
#include "connections/Connection.h"
#include "support/FakeSerialPort.h"
#include "widgets/LabeledEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class RecordingHost final : public ConnectionHost
{
public:
    RecordingHost() { ValueFormats::FillFormatList(widgets.format); }

    struct Lamp {
        QString caption;
        bool shown = false;
        std::optional<std::uint8_t> state;   // the last colour
    };

    // ---- what the test sets
    Connection* kind = nullptr;   // the slots run this kind's operations; nullptr: only recorded
    QByteArray sendBytes;
    std::optional<HostPort> hostPortAnswer;
    bool current = true;
    FakeSerialPort port;

    // ---- what the kind did
    QString portLabel, portText;
    bool sendEnabled = false;
    std::array<Lamp, 2> lamps;                       // lamp 1 first
    std::vector<std::pair<int, std::uint8_t>> colours; // every ShowLamp, in order
    QList<QByteArray> received;                      // every delivery, in order
    QStringList calls;                               // slots and dialogs, in order

    QWidget form;
    ModbusFields::Widgets widgets = makeModbusWidgets(form);   // as the test fills and reads them
    ModbusFields fields{widgets};
    QTemporaryDir dir;

    // The settings file the kind reads; write it before LoadConfig.
    IniFile settings() const { return IniFile(SettingsPath()); }
    QByteArray allReceived() const { return received.join(); }

    static ModbusFields::Widgets makeModbusWidgets(QWidget& form)
    {
        const auto edit = [&form](const char* name) {
            auto* e = new LabeledEdit(&form);
            e->setObjectName(QString::fromLatin1(name));
            return e;
        };
        return {edit("editSlave"), edit("editRegisterSent"), edit("editRegisterAlt"), edit("editRegisterValue"),
                new QComboBox(&form), new QCheckBox(&form), new QGroupBox(&form),
                new QPushButton(QStringLiteral("Read"), &form), new QPushButton(QStringLiteral("Write"), &form)};
    }

    // ---- ConnectionHost
    void ShowPort(const QString& label, const QString& text) override
    {
        portLabel = label;
        portText = text;
    }
    void ShowPortText(const QString& text) override { portText = text; }
    void EnableSend() override { sendEnabled = true; }
    void SetLamp(int lamp, const QString& caption, bool shown) override
    {
        lamps.at(std::size_t(lamp - 1)).caption = caption;
        lamps.at(std::size_t(lamp - 1)).shown = shown;
    }
    void ShowLamp(int lamp, std::uint8_t state) override
    {
        lamps.at(std::size_t(lamp - 1)).state = state;
        colours.emplace_back(lamp, state);
    }
    std::span<const std::uint8_t> SendBytes() const override
    {
        return {reinterpret_cast<const std::uint8_t*>(sendBytes.constData()), std::size_t(sendBytes.size())};
    }
    void Received(const QByteArray& chunk) override { received << chunk; }
    const ModbusFields& Modbus() override { return fields; }
    QString SettingsPath() const override { return Settings::SettingsFilePath(dir.path() + u'/'); }
    SerialPort& serialPort() override { return port; }
    std::optional<HostPort> AskHostPort(const QString& caption, const QString&, std::uint16_t,
                                        std::uint16_t) override
    {
        calls << QStringLiteral("AskHostPort ") + caption;
        return hostPortAnswer;
    }
    QWidget* DialogParent() override { return &form; }
    bool IsCurrent(const Connection&) const override { return current; }
    void CurConfig(QObject* sender) override
    {
        calls << QStringLiteral("CurConfig");
        if (kind)
            kind->Config(sender);
    }
    void CurConnect(QObject* sender) override
    {
        calls << QStringLiteral("CurConnect");
        if (kind)
            kind->Connect(sender);
    }
    void CurDisconnect(QObject* sender) override
    {
        calls << QStringLiteral("CurDisconnect");
        if (kind)
            kind->Disconnect(sender);
    }
};
