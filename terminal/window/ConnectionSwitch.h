#pragma once
// The connection interface of the main window: every kind of
// ConnectionKinds() for the whole run (a kind's parameters survive switching
// away and back), the selected one behind the six operation slots, the switch
// between them, and what tells the user which one is selected: the tick under
// Connection > Select, the connection bar (port name, two lamps) and the
// enable box.
//
// Selecting a kind: the old kind's disconnect (a menu switch only), the new
// kind in the slots, the bar and the Modbus fields cleared, the enable box
// ticked, then the new kind's connect (twice for the kinds that ask for it),
// then its parameters loaded (a menu switch only). The tick follows the kind
// in the slots wherever a failure ends the switch.
#include "connections/Connection.h"
#include "connections/ConnectionKinds.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class LabeledEdit;
class ModbusFields;
class QAction;
class QCheckBox;
class QLabel;
class QWidget;

class ConnectionSwitch
{
public:
    struct Widgets {
        QWidget* window = nullptr;            // holds the items under Select
        LabeledEdit* portName = nullptr;      // ConnectionPortName
        QLabel* lamp1Label = nullptr;         // Status1Label
        QLabel* lamp2Label = nullptr;         // Status2Label
        QWidget* lamp1 = nullptr;             // Status1Shape
        QWidget* lamp2 = nullptr;             // Status2Shape
        QCheckBox* enabled = nullptr;         // ConnectionEnabled
        QWidget* clientPanel = nullptr;       // PanelConnClient: enabled with the box
    };
    // Makes every kind of ConnectionKinds() against `host`; selects none.
    ConnectionSwitch(ConnectionHost& host, const ModbusFields& modbus, const Widgets& widgets);
    ~ConnectionSwitch();
    ConnectionSwitch(const ConnectionSwitch&) = delete;
    ConnectionSwitch& operator=(const ConnectionSwitch&) = delete;

    // ---- the kinds
    Connection& Kind(int interfaceIndex) const { return *kinds_[std::size_t(interfaceIndex)]; }
    Connection* Current() const { return current_; }
    // The selected kind's number; the settings load sets it before it selects.
    int InterfaceIndex() const { return interfaceIndex_; }
    void SetInterfaceIndex(int interfaceIndex) { interfaceIndex_ = interfaceIndex; }
    // True for a number of the table.
    bool IsKind(int interfaceIndex) const;
    // By the interface number, so a kind counts as selected from the moment
    // the settings load names it.
    bool IsCurrent(const Connection& kind) const;
    // Puts another implementation in a kind's place (tests use a recording double).
    void Replace(int interfaceIndex, std::unique_ptr<Connection> kind);

    // ---- the six slots: the selected kind's operations
    void Status(QObject* sender) { current_->Status(sender); }
    void Config(QObject* sender) { current_->Config(sender); }
    void Connect(QObject* sender) { current_->Connect(sender); }
    void Disconnect(QObject* sender) { current_->Disconnect(sender); }
    bool SendBuffer(QObject* sender) { return current_->SendBuffer(sender); }
    // Only the Modbus kinds have one; for the others a stray call does nothing.
    void SendAltBuffer(QObject* sender);

    // ---- switching
    // Fills the slots, clears the bar, connects (twice where the kind asks).
    void Select(int interfaceIndex, QObject* sender);
    // From the menu: disconnects the old kind, selects, loads the new kind's parameters.
    void Switch(int interfaceIndex, QObject* sender);
    // Hides the lamps and the Modbus fields, ticks the enable box and runs its change.
    void ClearSelection(QObject* sender);
    // The enable box: ticked connects the selected kind, unticked disconnects it.
    void EnabledChange(QObject* sender);
    // The kind's item under Select (nullptr when there is none).
    QAction* MenuItem(const ConnectionKind& row) const;

    // ---- the connection bar
    void ShowPort(const QString& label, const QString& text);
    void ShowPortText(const QString& text);
    void SetLamp(int lamp, const QString& caption, bool shown);
    // Colours lamp 1 or 2, then lets the event loop run once.
    void ShowLamp(int lamp, std::uint8_t state);
    // Colours a lamp (a Shape) by state, then lets the event loop run once so
    // the colour is painted also when a blocking call follows.
    static void ShowStatusByShapeColor(QWidget* control, std::uint8_t state);

private:
    // Ticks the item of that kind under Select (none for nullptr) and unticks the others.
    void tick(const Connection* ticked);

    const ModbusFields& modbus_;
    Widgets w_;
    std::vector<std::unique_ptr<Connection>> kinds_;   // by interface number
    Connection* current_ = nullptr;
    int interfaceIndex_ = 0;
};
