// The connection interface: the six slots, selecting and switching kinds,
// the enable box, the status timer and the lamps.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/Settings.h"
#include "connections/NetworkKinds.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QLabel>
#include <QCoreApplication>

#include <algorithm>

void MainWindow::ReplaceKind(int interfaceIndex, std::unique_ptr<Connection> kind)
{
    auto& slot = Kinds[std::size_t(interfaceIndex)];
    if (CurrentKind == slot.get())
        CurrentKind = kind.get();
    slot = std::move(kind);
}

void MainWindow::CurStatus(QObject* Sender) { CurrentKind->Status(Sender); }
void MainWindow::CurConfig(QObject* Sender) { CurrentKind->Config(Sender); }
void MainWindow::CurConnect(QObject* Sender) { CurrentKind->Connect(Sender); }
void MainWindow::CurDisconnect(QObject* Sender) { CurrentKind->Disconnect(Sender); }
bool MainWindow::CurSendBuffer(QObject* Sender) { return CurrentKind->SendBuffer(Sender); }

void MainWindow::CurSendAltBuffer(QObject* Sender)
{
    // Only the Modbus kinds fill this slot; the buttons that use it are
    // hidden for the others, but a stray call must still do nothing.
    if (CurrentKind->HasSendAltBuffer())
        CurrentKind->SendAltBuffer(Sender);
}

void MainWindow::Interfacing(int interfaceIndex, QObject* Sender)
{
    CurrentKind = Kinds[std::size_t(interfaceIndex)].get();
    InterfaceIndex = interfaceIndex;
    // The tick goes to the new kind also when one of its connects fails.
    struct TickCurrent { MainWindow& w; ~TickCurrent() { w.tickKind(w.CurrentKind); } } tick{*this};
    ConnectionSelectedClear(Sender);
    if (CurrentKind->ConnectsAgainAfterSelect())
        CurConnect(Sender);
}

void MainWindow::MenuSwitch(int interfaceIndex, QObject* Sender)
{
    // The menu has already ticked the clicked item; until the switch gets
    // there the tick stays on the kind that is current (the old kind's
    // disconnect may fail and end the switch).
    tickKind(CurrentKind);
    CurDisconnect(Sender);
    Interfacing(interfaceIndex, Sender);
    Kinds[std::size_t(interfaceIndex)]->LoadConfig(Sender);
}

bool MainWindow::IsCurrent(const Connection& kind) const
{
    return InterfaceIndex >= 0 && std::size_t(InterfaceIndex) < Kinds.size()
           && Kinds[std::size_t(InterfaceIndex)].get() == &kind;
}

QAction* MainWindow::kindMenuItem(const ConnectionKind& row) const
{
    return findChild<QAction*>(QString::fromLatin1(row.menuItem));
}

void MainWindow::tickKind(const Connection* ticked)
{
    const bool menuIcons = !QCoreApplication::testAttribute(Qt::AA_DontShowIconsInMenus);
    for (const ConnectionKind& row : ConnectionKinds())
        if (QAction* item = kindMenuItem(row)) {
            const bool current = Kinds[std::size_t(row.number)].get() == ticked;
            item->setChecked(current);
            // The check mark shows only while the picture does not.
            item->setIconVisibleInMenu(menuIcons && !current);
        }
}

void MainWindow::ConnectionSelectedClear(QObject* Sender)
{
    tickKind(nullptr);
    ui->Status1Label->hide();
    ui->Status2Label->hide();
    ui->Status1Shape->hide();
    ui->Status2Shape->hide();
    ModbusPart->hide();

    // From the first activation on, checking an unchecked box connects at once
    // through its change handler.
    ui->ConnectionEnabled->setChecked(true);
    QCoreApplication::processEvents();
    ConnectionEnabledChange(Sender);
}

void MainWindow::ConnectionEnabledChange(QObject* Sender)
{
    if (ui->ConnectionEnabled->isChecked()) {
        CurConnect(Sender);
        ui->PanelConnClient->setEnabled(true);
    } else {
        CurDisconnect(Sender);
        ui->PanelConnClient->setEnabled(false);
    }
}

void MainWindow::TimerConnectionStatusTimer(QObject* Sender) { CurStatus(Sender); }
void MainWindow::MenuConnectionConfigClick(QObject* Sender) { CurConfig(Sender); }
void MainWindow::ButtonReadClick(QObject* Sender) { CurSendAltBuffer(Sender); }
void MainWindow::ButtonWriteClick(QObject* Sender) { CurSendAltBuffer(Sender); }

void MainWindow::SetLamp(int lamp, const QString& caption, bool shown)
{
    QLabel* label = lamp == 1 ? ui->Status1Label : ui->Status2Label;
    QWidget* shape = lamp == 1 ? ui->Status1Shape : ui->Status2Shape;
    label->setText(caption);
    label->setVisible(shown);
    shape->setVisible(shown);
}

void MainWindow::ShowStatusByShapeColor(QWidget* control, std::uint8_t state)
{
    if (auto* shape = qobject_cast<Shape*>(control)) {
        switch (state) {
        case StatusRed: shape->setBrushColor(QColor(255, 0, 0)); break;
        case StatusGreen: shape->setBrushColor(QColor(0, 255, 0)); break;
        case StatusYellow: shape->setBrushColor(QColor(255, 255, 0)); break;
        default: break;
        }
    }
    // The new colour is painted before the caller goes on, also when a
    // blocking network call follows.
    QCoreApplication::processEvents();
}

// ---- what the connection kinds use

void MainWindow::ShowPort(const QString& label, const QString& text)
{
    ui->ConnectionPortName->setText(text);
    ui->ConnectionPortName->setLabelText(label);
}

void MainWindow::ShowPortText(const QString& text) { ui->ConnectionPortName->setText(text); }

void MainWindow::EnableSend() { ui->ButtonSend->setEnabled(true); }

void MainWindow::ShowLamp(int lamp, std::uint8_t state)
{
    ShowStatusByShapeColor(lamp == 1 ? ui->Status1Shape : ui->Status2Shape, state);
}

std::span<const std::uint8_t> MainWindow::SendBytes() const
{
    return std::span(SendData).first(std::size_t(std::clamp(SendCount, 0, int(SendData.size()))));
}

void MainWindow::Received(const QByteArray& chunk)
{
    RxString = chunk;
    ReceiveMemoAdd(chunk);
}

const ModbusFields& MainWindow::Modbus()
{
    return *ModbusPart;
}

QString MainWindow::SettingsPath() const
{
    return Settings::SettingsFilePath(ConfigDir.isEmpty() ? Settings::PrepareConfigDir() : ConfigDir);
}

std::optional<HostPort> MainWindow::AskHostPort(const QString& caption, const QString& host, std::uint16_t port,
                                                std::uint16_t defaultPort)
{
    return NetworkKinds::RunHostPortDialog(EthernetBox_, caption, host, port, defaultPort);
}
