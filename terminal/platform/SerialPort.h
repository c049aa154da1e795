#pragma once
// The terminal's serial-port component: one device name, five line settings,
// open and close, raw reads and writes, the modem lines and the output queue.
//
// SerialPort is the interface the connection kinds and the binary file send
// work with; SystemSerialPort is the real port on QSerialPort. Tests put a
// double of SerialPort in its place for what a pseudo-terminal cannot show
// (parity, modem lines, a queue that stays full).
//
// The line settings are kept as the ordinals the settings file stores; the
// enumerations below list them in that order.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <stdexcept>

class QSerialPort;
class QWidget;

enum class BaudRate : int {
    Baud110, Baud300, Baud600, Baud1200, Baud2400, Baud4800, Baud9600, Baud14400,
    Baud19200, Baud38400, Baud56000, Baud57600, Baud115200, Baud128000, Baud230400,
    Baud256000, Baud460800, Baud921600
};
enum class DataBits : int { Eight, Seven, Six, Five };
enum class StopBits : int { One, OneAndHalf, Two };
enum class Parity : int { None, Odd, Even, Mark, Space };
enum class FlowControl : int { None, XonXoff, Hardware };

inline constexpr int BaudRateCount = 18;
inline constexpr int DataBitsCount = 4;
inline constexpr int StopBitsCount = 3;
inline constexpr int ParityCount = 5;
inline constexpr int FlowControlCount = 3;

// Bits per second of a baud-rate ordinal (110 .. 921600).
qint32 BaudRateValue(BaudRate rate);
// Texts the settings dialog shows for each value.
QString DisplayText(BaudRate v);
QString DisplayText(DataBits v);
QString DisplayText(StopBits v);
QString DisplayText(Parity v);
QString DisplayText(FlowControl v);

template <typename E>
constexpr int Ordinal(E e) { return static_cast<int>(e); }

// The device a port offers before one is chosen: the first serial device in
// `devDir`, USB adapters (ttyUSB) before modems (ttyACM) before built-in
// ports (ttyS), each kind by number; `devDir`/ttyS0 when there is none.
QString DefaultDeviceName(const QString& devDir);
// The same in the folder set below, /dev unless a test set another.
QString DefaultDeviceName();
void SetSerialDeviceDirectory(const QString& devDir);

struct SerialLineSettings {
    BaudRate baud = BaudRate::Baud9600;
    DataBits data = DataBits::Eight;
    StopBits stop = StopBits::One;
    Parity parity = Parity::None;
    FlowControl flow = FlowControl::None;
    bool operator==(const SerialLineSettings&) const = default;
};

// A line setting the port refuses: an ordinal outside its enumeration, or a
// value this platform's serial driver cannot set (1.5 stop bits on Linux).
class SerialSettingError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The device of an open port went away (an adapter pulled, the far end of a
// pseudo-terminal closed): thrown by a write or a wait for the output queue
// until the port is opened or closed again, so that no byte meant for the
// line disappears without a word.
class SerialDeviceLostError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The device is held by another program: its lock file names a live process,
// or it is open exclusively. Thrown by the open in place of the general
// failure, with a text that says so and names the device.
class SerialDeviceBusyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ModemLines {
    bool cts = false;
    bool dsr = false;
};

class SerialPort : public QObject
{
    Q_OBJECT
public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // ---- device and line settings
    // The device is a plain value: changing it does not touch an open port;
    // it is used at the next open.
    QString Device() const { return device_; }
    void setDevice(const QString& device) { device_ = device; }

    // A line setting is stored, and applied at once when the port is open.
    // Refused values throw SerialSettingError, an open device that rejects a
    // value throws std::runtime_error; either way nothing changes.
    ::BaudRate BaudRate() const { return line_.baud; }
    ::DataBits DataBits() const { return line_.data; }
    ::StopBits StopBits() const { return line_.stop; }
    ::Parity Parity() const { return line_.parity; }
    ::FlowControl FlowControl() const { return line_.flow; }
    void setBaudRate(::BaudRate v);
    void setDataBits(::DataBits v);
    void setStopBits(::StopBits v);
    void setParity(::Parity v);
    void setFlowControl(::FlowControl v);
    SerialLineSettings LineSettings() const { return line_; }
    // All five at once, checked together before any of them changes.
    void setLineSettings(const SerialLineSettings& settings);

    // The same from the ordinals of the settings file.
    void setBaudRateIndex(int ordinal);
    void setDataBitsIndex(int ordinal);
    void setStopBitsIndex(int ordinal);
    void setParityIndex(int ordinal);
    void setFlowControlIndex(int ordinal);

    // Throws SerialSettingError when this port cannot use the settings.
    virtual void CheckLineSettings(const SerialLineSettings& settings) const;

    // ---- open and close
    bool Active() const { return isOpen(); }
    // The device the port is open on (Device may have changed since); empty
    // while closed.
    QString OpenedDevice() const { return isOpen() ? openedDevice_ : QString(); }
    // True: opens Device with the current settings, nothing when already
    // open; throws std::runtime_error "Could not open device <name>: <why>",
    // or SerialDeviceBusyError when another program holds the device, and
    // stays closed when it cannot. False: closes, nothing when closed.
    // Either way a lost device (below) is forgotten.
    void setActive(bool active);

    // ---- a device that goes away while the port is open: the port closes
    // itself and raises OnDeviceLost on the GUI thread (Sender: the port).
    // From then until the next setActive, Write and WaitForOutputEmpty throw
    // SerialDeviceLostError instead of doing nothing. A full output buffer
    // is not a loss: the bytes wait in the output queue.
    std::function<void(QObject* sender)> OnDeviceLost;
    bool DeviceLost() const { return lost_; }
    // The device that went away; empty unless DeviceLost().
    QString LostDevice() const { return lost_ ? openedDevice_ : QString(); }
    // Bytes written to it that had not left the port when it went away.
    qint64 LostUnsent() const { return lost_ ? lostUnsent_ : 0; }

    // Receive event: run on the GUI thread while the port is open and input
    // is waiting; the Sender is the port. Reading is left to the handler.
    std::function<void(QObject* sender)> OnRxData;

    // ---- data; on a closed port writes and purges do nothing, reads give
    // nothing and queue queries give 0 (a lost device aside, see above).
    virtual void Write(const char* data, qint64 count) = 0;
    void Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }
    // Every byte waiting at this moment, possibly none.
    virtual QByteArray ReadAll() = 0;
    // Bytes written but not yet on the line.
    virtual qint64 OutputQueueCount() = 0;
    // True at once when the output queue is empty, else true when it empties
    // within timeoutMs. Sleeps while it waits; runs no events.
    virtual bool WaitForOutputEmpty(int timeoutMs) = 0;
    // Discards both queues.
    virtual void Purge() = 0;
    // CTS and DSR; nothing when the port is closed or cannot report them.
    virtual std::optional<ModemLines> ModemLineState() = 0;

    // ---- the port's own settings dialog: OK closes the port and takes the
    // chosen device and settings (true); Cancel changes nothing (false).
    virtual bool ExecuteSettingsDialog(QWidget* parent);

protected:
    virtual bool isOpen() const = 0;
    // Opens device_ with line_; throws std::runtime_error with its reason.
    virtual void openDevice() = 0;
    virtual void closeDevice() = 0;
    // Applies line_ to the open device; throws std::runtime_error on refusal.
    virtual void applyLineSettings() = 0;
    // For implementations: runs OnRxData (the handler may reset or replace it).
    void RaiseRxData();
    // For implementations: the open device is gone and `unsent` bytes
    // written to it never left. Closes the port, then runs OnDeviceLost.
    void DeviceGone(qint64 unsent);
    // For implementations, first thing in Write (count bytes, also none)
    // and WaitForOutputEmpty (count 0): throws SerialDeviceLostError when
    // the device is lost.
    void RefuseIfLost(qint64 count) const;

private:
    void changeLine(const SerialLineSettings& next);

    QString device_ = DefaultDeviceName();
    QString openedDevice_;
    SerialLineSettings line_;
    bool lost_ = false;
    qint64 lostUnsent_ = 0;
};

// The real serial port.
class SystemSerialPort final : public SerialPort
{
    Q_OBJECT
public:
    explicit SystemSerialPort(QObject* parent = nullptr);
    ~SystemSerialPort() override;

    void Write(const char* data, qint64 count) override;
    using SerialPort::Write;
    QByteArray ReadAll() override;
    qint64 OutputQueueCount() override;
    bool WaitForOutputEmpty(int timeoutMs) override;
    void Purge() override;
    std::optional<ModemLines> ModemLineState() override;
    void CheckLineSettings(const SerialLineSettings& settings) const override;

protected:
    bool isOpen() const override;
    void openDevice() override;
    void closeDevice() override;
    void applyLineSettings() override;

private:
    qint64 driverQueueCount() const;
    // True when the open device has hung up or failed, as opposed to only
    // not taking more bytes at the moment.
    bool deviceFailed() const;
    void onError(int error);

    QSerialPort* port_;
    bool goneCheckPending_ = false;
};
