#pragma once
// The main window: it builds the form, owns the parts that keep the state of
// each area and wires the form's handlers to them. The parts: the connection
// switch (the kinds, the selected one behind the six slots, the connection
// bar and lamps), the send side (SendPane), the receive side (ReceivePane)
// and the Modbus fields. The handlers the form binds keep their names as
// forwards to the part that owns the state; the handlers of the other areas
// (settings, custom buttons, serial number, binary file send) live in their
// own MainWindow*.cpp file. The connection kinds live in connections/ and
// reach the window only through ConnectionHost.
#include "connections/Connection.h"
#include "connections/ConnectionKinds.h"
#include "platform/FileDialog.h"
#include "window/ConnectionSwitch.h"
#include "window/ReceivePane.h"
#include "window/SendPane.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace Ui { class MainWindow; }
class EthernetBox;
class MemoPelux;
class QAction;
class QTimer;
class SerialPort;

inline constexpr int FirmwareBlockSize = 64;

class MainWindow : public QMainWindow, public ConnectionHost
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The widgets of the form, by their component names (form()->ButtonSend ...).
    Ui::MainWindow* form() const { return ui; }

    // The host/port dialog, created by the program beside the window.
    void setEthernetBox(EthernetBox* box) { EthernetBox_ = box; }
    EthernetBox* ethernetBox() const { return EthernetBox_; }

    // ---- life cycle
    void FormCreate(QObject* Sender);
    void FormActivate(QObject* Sender);
    void FormClose(QObject* Sender);
    void MenuExitClick(QObject* Sender);
    void MenuFileClick(QObject* Sender);

    // ---- connection interface (slots, switching, enable box, timer, lamps)
    ConnectionSwitch& Connections() const { return *Switch; }
    Connection& Kind(int interfaceIndex) const { return Switch->Kind(interfaceIndex); }
    Connection* Current() const { return Switch->Current(); }
    // The selected kind's number, also the value stored under "Connection"/"Interface".
    int InterfaceIndex() const { return Switch->InterfaceIndex(); }
    // Puts another implementation in a kind's place (tests use a recording double).
    void ReplaceKind(int interfaceIndex, std::unique_ptr<Connection> kind);
    void CurStatus(QObject* Sender);
    void CurConfig(QObject* Sender) override;
    void CurConnect(QObject* Sender) override;
    void CurDisconnect(QObject* Sender) override;
    // True when the whole send buffer went out (Connection::SendBuffer).
    bool CurSendBuffer(QObject* Sender);
    void CurSendAltBuffer(QObject* Sender);

    // Select: fill the slots, clear the bar, connect (Generic/Driver Spool twice).
    void Interfacing(int interfaceIndex, QObject* Sender);
    void GenericInterfacing(QObject* Sender) { Interfacing(GenericKind, Sender); }
    void SerialInterfacing(QObject* Sender) { Interfacing(SerialKind, Sender); }
    void DriverSpoolInterfacing(QObject* Sender) { Interfacing(DriverSpoolKind, Sender); }
    void MBOverSerialInterfacing(QObject* Sender) { Interfacing(MBOverSerialKind, Sender); }
    void MBOverIPInterfacing(QObject* Sender) { Interfacing(MBOverIPKind, Sender); }
    void TcpIpInterfacing(QObject* Sender) { Interfacing(TcpIpKind, Sender); }
    // Switch by the "Select" menu: disconnect the old kind, select, load.
    void MenuSwitch(int interfaceIndex, QObject* Sender);
    void GenericMenuClick(QObject* Sender) { MenuSwitch(GenericKind, Sender); }
    void SerialMenuClick(QObject* Sender) { MenuSwitch(SerialKind, Sender); }
    void DriverSpoolMenuClick(QObject* Sender) { MenuSwitch(DriverSpoolKind, Sender); }
    void MBOverSerialMenuClick(QObject* Sender) { MenuSwitch(MBOverSerialKind, Sender); }
    void MBOverIPMenuClick(QObject* Sender) { MenuSwitch(MBOverIPKind, Sender); }
    void TcpIpMenuClick(QObject* Sender) { MenuSwitch(TcpIpKind, Sender); }

    void ConnectionSelectedClear(QObject* Sender);
    void ConnectionEnabledChange(QObject* Sender);
    void TimerConnectionStatusTimer(QObject* Sender);
    void MenuConnectionConfigClick(QObject* Sender);
    void ButtonReadClick(QObject* Sender);
    void ButtonWriteClick(QObject* Sender);
    // Colours a lamp (a Shape) by state, then lets the event loop run once.
    void ShowStatusByShapeColor(QWidget* control, std::uint8_t state);

    // ---- what the connection kinds use (ConnectionHost, MainWindowConnection.cpp)
    void ShowPort(const QString& label, const QString& text) override;
    void ShowPortText(const QString& text) override;
    void EnableSend() override;
    void SetLamp(int lamp, const QString& caption, bool shown) override;
    void ShowLamp(int lamp, std::uint8_t state) override;
    std::span<const std::uint8_t> SendBytes() const override;
    // Keeps the chunk in RxString and hands it to the receive side.
    void Received(const QByteArray& chunk) override;
    const ModbusFields& Modbus() override;
    // The settings file in ConfigDir, worked out afresh while ConfigDir is unknown.
    QString SettingsPath() const override;
    std::optional<HostPort> AskHostPort(const QString& caption, const QString& host, std::uint16_t port,
                                        std::uint16_t defaultPort) override;
    QWidget* DialogParent() override { return this; }
    bool IsCurrent(const Connection& kind) const override;

    // ---- send side: forwards to the send part (window/SendPane.h)
    SendPane& Send() const { return *SendPart; }
    void CreateMemoPelux(QObject* Sender);
    void PageControl1Change(QObject* Sender);
    void MemoChange(QObject* Sender);
    void SendNameChange(QObject* Sender);
    void ButtonSendClick(QObject* Sender);
    void CustomButtonSendClick(QObject* Sender) { CustomButtonSend(Sender); }
    // The same, telling whether the whole text went out.
    bool CustomButtonSend(QObject* Sender);
    void ButtonHexaClick(QObject* Sender);

    // ---- receive side: the view, Hexa, Capture and their state (ReceivePane)
    ReceivePane& Receive() const { return *ReceivePart; }
    void ReceiveMemoAdd(const QByteArray& chunk) { ReceivePart->Add(chunk); }
    void ReceiveMemoAdd(std::uint8_t byte) { ReceivePart->Add(QByteArray(1, char(byte))); }
    void SplitterLfRgMoved(QObject*) { ReceivePart->MeasureWidth(); }
    void ButtonReceiveClearClick(QObject*) { ReceivePart->Clear(); }
    void HexaModeChange(QObject*) { ReceivePart->HexaChange(); }
    void CheckBoxCaptureChange(QObject*) { ReceivePart->CaptureChange(); }
    void FlushReceiveView() { ReceivePart->Flush(); }

    // ---- settings
    void Load_config(QObject* Sender);
    void Load_config_Interface(QObject* Sender);
    void Save_config(QObject* Sender);
    void LogInfo(const QString&, int) {}

    // ---- custom buttons, send-text files, serial number, binary file send
    void ConfigBtnUser(QObject* Sender);
    void MenuConfigBtnClick(QObject* Sender);
    void MenuLoadClick(QObject* Sender);
    void MenuSaveClick(QObject* Sender);
    void LoadMemoPelux(QObject* Sender);
    void NumberSerialBtnClick(QObject* Sender);
    // OnKeyPress of EditSerial: Key becomes 0 when the field must not take it.
    void EditSerialKeyPress(QObject* Sender, QChar& Key);
    // False when the file was refused (a text longer than a send can use):
    // the memo is as it was and the file must not be tied to a tab.
    bool MemoLoadFromTextFile(MemoPelux* memo, const QString& fileName);
    void MenuFirmwareClick(QObject* Sender);
    // OnDeviceLost of the serial port: its device went away.
    void SerialDeviceLost(QObject* Sender);

    // ---- the window's own state, read by its tests
    const QByteArray& rxString() const { return RxString; }   // the last chunk received
    bool firstActivate() const { return FirstActivate; }      // the first activation is still to run
    QTimer* timerConnectionStatus() const { return TimerConnectionStatus; }
    const QString& configDir() const { return ConfigDir; }
    void setConfigDir(const QString& dir) { ConfigDir = dir; }
    int systemFontSize() const { return SystemFontSize; }
    const QString& editorFontName() const { return EditorFontName; }
    const QString& originalPath() const { return OriginalPath; }
    const QString& logName() const { return LogName; }
    const QString& buttonsConfigFile() const { return ButtonsConfigFile; }
    const QString& btnMessage(int n) const { return BtnMessage[std::size_t(n)]; }   // 1..8
    void setBtnMessage(int n, const QString& text) { BtnMessage[std::size_t(n)] = text; }
    const QString& serialNumberCommand() const { return SerialNumberCommand; }
    void setSerialNumberCommand(const QString& text) { SerialNumberCommand = text; }
    FileDialog& openDialog1() { return OpenDialog1; }
    FileDialog& saveDialog1() { return SaveDialog1; }

    // The serial port shared by the Serial kind, the Modbus RTU kind and the
    // binary file send; made at first use and owned by the window.
    SerialPort& serialPort() override;
    // Puts another port (a test double) in its place; the window takes it
    // over and deletes the old one.
    void setSerialPort(SerialPort* port);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    Ui::MainWindow* ui;

    QByteArray RxString;          // the last chunk of received bytes (Received)
    bool FirstActivate = false;
    int SystemFontSize = 10;
    int EditorFontSize = 10;
    QString EditorFontName = QStringLiteral("Courier New");
    QString ButtonsConfigFile;
    std::array<QString, 9> BtnMessage;   // 1..8 are used
    QString SerialNumberCommand;
    QString ConfigDir;
    QString OriginalPath;
    QString LogName;
    QTimer* TimerConnectionStatus;
    // The window's file dialogs keep their settings from one use to the next.
    FileDialog OpenDialog1{FileDialog::Mode::Open, QStringLiteral(".txt"), QStringLiteral("Text|*.txt|All|*.*")};
    FileDialog SaveDialog1{FileDialog::Mode::Save, QStringLiteral(".txt"), QStringLiteral("text|*.txt")};
    SerialPort* SerialPort1 = nullptr;

    void bindHandlers();
    void BindSerialNumberField();
    // The receive side's width and the bottom panel's height from the
    // settings, given to the panes while the window is created and again
    // once it is laid out on the screen, each no smaller than its controls.
    int ReceiveWidthSetting = 80;
    int BottomHeightSetting = 130;
    void ApplyPaneSizes();
    bool PlacedWithFrame = false;      // fitted onto the screen at the first activation

    std::unique_ptr<SendPane> SendPart;         // the send texts, the send buffer, the files tied to the tabs
    std::unique_ptr<ModbusFields> ModbusPart;   // the form's Modbus fields, as the kinds use them
    std::unique_ptr<ConnectionSwitch> Switch;   // the kinds and the selected one
    EthernetBox* EthernetBox_ = nullptr;
    bool EnabledChangeBound = false;   // ConnectionEnabled's change handler is bound
    bool Activating = false;           // first-activation steps are running
    bool Closed = false;               // FormClose ran
    bool FirmwareSending = false;      // a binary file send is running
    std::unique_ptr<ReceivePane> ReceivePart;   // the receive view and capture
};
