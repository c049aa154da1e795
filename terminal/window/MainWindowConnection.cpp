// The connection interface as the window's handlers and the kinds reach it:
// each a forward to the connection switch (window/ConnectionSwitch.h).
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/Settings.h"
#include "connections/NetworkKinds.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QLabel>
#include <QCoreApplication>

// The kind is moved into the switch's Replace for the given slot, so the caller's pointer no
// longer holds it after this call.
void MainWindow::ReplaceKind(int interfaceIndex, std::unique_ptr<Connection> kind)
{
    Switch->Replace(interfaceIndex, std::move(kind));
}

void MainWindow::CurStatus(QObject* Sender) { Switch->Status(Sender); }
void MainWindow::CurConfig(QObject* Sender) { Switch->Config(Sender); }
void MainWindow::CurConnect(QObject* Sender) { Switch->Connect(Sender); }
void MainWindow::CurDisconnect(QObject* Sender) { Switch->Disconnect(Sender); }
bool MainWindow::CurSendBuffer(QObject* Sender) { return Switch->SendBuffer(Sender); }
void MainWindow::CurSendAltBuffer(QObject* Sender) { Switch->SendAltBuffer(Sender); }
void MainWindow::Interfacing(int interfaceIndex, QObject* Sender) { Switch->Select(interfaceIndex, Sender); }
void MainWindow::MenuSwitch(int interfaceIndex, QObject* Sender) { Switch->Switch(interfaceIndex, Sender); }
void MainWindow::ConnectionSelectedClear(QObject* Sender) { Switch->ClearSelection(Sender); }
void MainWindow::ConnectionEnabledChange(QObject* Sender) { Switch->EnabledChange(Sender); }
// The status timer, the configuration menu and the two register buttons go through the Cur
// forwards above, not to the switch directly, so each one reaches the switch by the same route.
void MainWindow::TimerConnectionStatusTimer(QObject* Sender) { CurStatus(Sender); }
void MainWindow::MenuConnectionConfigClick(QObject* Sender) { CurConfig(Sender); }
// Read and Write share one action: both send the alternate buffer through the switch.
void MainWindow::ButtonReadClick(QObject* Sender) { CurSendAltBuffer(Sender); }
void MainWindow::ButtonWriteClick(QObject* Sender) { CurSendAltBuffer(Sender); }

// This is called through the class, with no switch object, so it does not depend on Switch.
void MainWindow::ShowStatusByShapeColor(QWidget* control, std::uint8_t state)
{
    ConnectionSwitch::ShowStatusByShapeColor(control, state);
}

// ---- what the connection kinds use

void MainWindow::ShowPort(const QString& label, const QString& text) { Switch->ShowPort(label, text); }
void MainWindow::ShowPortText(const QString& text) { Switch->ShowPortText(text); }
void MainWindow::SetLamp(int lamp, const QString& caption, bool shown) { Switch->SetLamp(lamp, caption, shown); }
void MainWindow::ShowLamp(int lamp, std::uint8_t state) { Switch->ShowLamp(lamp, state); }
bool MainWindow::IsCurrent(const Connection& kind) const { return Switch->IsCurrent(kind); }

// This only turns the Send button on; nothing in these forwards turns it off again.
void MainWindow::EnableSend() { ui->ButtonSend->setEnabled(true); }

std::span<const std::uint8_t> MainWindow::SendBytes() const { return SendPart->SendBytes(); }

void MainWindow::Received(const QByteArray& chunk)
{
    // RxString keeps only the latest chunk and is replaced on each call, while the receive part is
    // given every chunk.
    RxString = chunk;
    ReceivePart->Add(chunk);
}

const ModbusFields& MainWindow::Modbus()
{
    // This dereferences ModbusPart without a check, so the Modbus part must exist before a kind
    // asks for it.
    return *ModbusPart;
}

QString MainWindow::SettingsPath() const
{
    // When ConfigDir is still empty, as before Load_config sets it, the directory is prepared
    // here. The result is not stored, so each such call prepares it again.
    return Settings::SettingsFilePath(ConfigDir.isEmpty() ? Settings::PrepareConfigDir() : ConfigDir);
}

std::optional<HostPort> MainWindow::AskHostPort(const QString& caption, const QString& host, std::uint16_t port,
                                                std::uint16_t defaultPort)
{
    // The dialog runs on EthernetBox_. The default port is passed beside the current one.
    return NetworkKinds::RunHostPortDialog(EthernetBox_, caption, host, port, defaultPort);
}
