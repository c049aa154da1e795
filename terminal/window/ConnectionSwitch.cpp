#include "window/ConnectionSwitch.h"

#include "connections/ModbusFields.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>

ConnectionSwitch::ConnectionSwitch(ConnectionHost& host, const ModbusFields& modbus, const Widgets& widgets)
    : modbus_(modbus), w_(widgets)
{
    for (const ConnectionKind& row : ConnectionKinds())
        kinds_.push_back(row.make(host));
}

ConnectionSwitch::~ConnectionSwitch() = default;

bool ConnectionSwitch::IsKind(int interfaceIndex) const
{
    return interfaceIndex >= 0 && std::size_t(interfaceIndex) < kinds_.size();
}

bool ConnectionSwitch::IsCurrent(const Connection& kind) const
{
    return IsKind(interfaceIndex_) && kinds_[std::size_t(interfaceIndex_)].get() == &kind;
}

void ConnectionSwitch::Replace(int interfaceIndex, std::unique_ptr<Connection> kind)
{
    auto& slot = kinds_[std::size_t(interfaceIndex)];
    if (current_ == slot.get())
        current_ = kind.get();
    slot = std::move(kind);
}

void ConnectionSwitch::SendAltBuffer(QObject* sender)
{
    if (current_->HasSendAltBuffer())
        current_->SendAltBuffer(sender);
}

void ConnectionSwitch::Select(int interfaceIndex, QObject* sender)
{
    current_ = kinds_[std::size_t(interfaceIndex)].get();
    interfaceIndex_ = interfaceIndex;
    // The tick goes to the new kind also when one of its connects fails.
    struct TickCurrent {
        ConnectionSwitch& s;
        ~TickCurrent() { s.tick(s.current_); }
    } tickCurrent{*this};
    ClearSelection(sender);
    if (current_->ConnectsAgainAfterSelect())
        Connect(sender);
}

void ConnectionSwitch::Switch(int interfaceIndex, QObject* sender)
{
    // The menu has already ticked the clicked item; until the switch gets
    // there the tick stays on the kind that is current (the old kind's
    // disconnect may fail and end the switch).
    tick(current_);
    Disconnect(sender);
    Select(interfaceIndex, sender);
    kinds_[std::size_t(interfaceIndex)]->LoadConfig(sender);
}

QAction* ConnectionSwitch::MenuItem(const ConnectionKind& row) const
{
    return w_.window->findChild<QAction*>(QString::fromLatin1(row.menuItem));
}

void ConnectionSwitch::tick(const Connection* ticked)
{
    const bool menuIcons = !QCoreApplication::testAttribute(Qt::AA_DontShowIconsInMenus);
    for (const ConnectionKind& row : ConnectionKinds())
        if (QAction* item = MenuItem(row)) {
            const bool current = kinds_[std::size_t(row.number)].get() == ticked;
            item->setChecked(current);
            // The check mark shows only while the picture does not.
            item->setIconVisibleInMenu(menuIcons && !current);
        }
}

void ConnectionSwitch::ClearSelection(QObject* sender)
{
    tick(nullptr);
    w_.lamp1Label->hide();
    w_.lamp2Label->hide();
    w_.lamp1->hide();
    w_.lamp2->hide();
    modbus_.hide();

    // From the first activation on, checking an unchecked box connects at once
    // through its change handler.
    w_.enabled->setChecked(true);
    QCoreApplication::processEvents();
    EnabledChange(sender);
}

void ConnectionSwitch::EnabledChange(QObject* sender)
{
    if (w_.enabled->isChecked()) {
        Connect(sender);
        w_.clientPanel->setEnabled(true);
    } else {
        Disconnect(sender);
        w_.clientPanel->setEnabled(false);
    }
}

void ConnectionSwitch::ShowPort(const QString& label, const QString& text)
{
    w_.portName->setText(text);
    w_.portName->setLabelText(label);
}

void ConnectionSwitch::ShowPortText(const QString& text) { w_.portName->setText(text); }

void ConnectionSwitch::SetLamp(int lamp, const QString& caption, bool shown)
{
    QLabel* label = lamp == 1 ? w_.lamp1Label : w_.lamp2Label;
    QWidget* shape = lamp == 1 ? w_.lamp1 : w_.lamp2;
    label->setText(caption);
    label->setVisible(shown);
    shape->setVisible(shown);
}

void ConnectionSwitch::ShowLamp(int lamp, std::uint8_t state)
{
    ShowStatusByShapeColor(lamp == 1 ? w_.lamp1 : w_.lamp2, state);
}

void ConnectionSwitch::ShowStatusByShapeColor(QWidget* control, std::uint8_t state)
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
