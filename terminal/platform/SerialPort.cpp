#include "platform/SerialPort.h"

#include "platform/SerialSettingsDialog.h"
#include "widgets/ExceptionGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>

#ifdef Q_OS_UNIX
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <array>

namespace {

constexpr std::array<qint32, BaudRateCount> BaudValues = {
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
    56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

template <typename E>
E fromOrdinal(int ordinal, int count, const char* what)
{
    if (ordinal < 0 || ordinal >= count)
        throw SerialSettingError(std::string(what) + " index " + std::to_string(ordinal)
                                 + " is not one of 0 to " + std::to_string(count - 1));
    return static_cast<E>(ordinal);
}

QSerialPort::DataBits toQt(DataBits v)
{
    switch (v) {
    case DataBits::Eight: return QSerialPort::Data8;
    case DataBits::Seven: return QSerialPort::Data7;
    case DataBits::Six: return QSerialPort::Data6;
    case DataBits::Five: return QSerialPort::Data5;
    }
    return QSerialPort::Data8;
}

QSerialPort::StopBits toQt(StopBits v)
{
    switch (v) {
    case StopBits::One: return QSerialPort::OneStop;
    case StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QSerialPort::Parity toQt(Parity v)
{
    switch (v) {
    case Parity::None: return QSerialPort::NoParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl toQt(FlowControl v)
{
    switch (v) {
    case FlowControl::None: return QSerialPort::NoFlowControl;
    case FlowControl::XonXoff: return QSerialPort::SoftwareControl;
    case FlowControl::Hardware: return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace

qint32 BaudRateValue(BaudRate rate)
{
    return BaudValues.at(std::size_t(Ordinal(rate)));
}

QString DisplayText(BaudRate v) { return QString::number(BaudRateValue(v)); }

QString DisplayText(DataBits v)
{
    static const char* const texts[] = {"8", "7", "6", "5"};
    return QString::fromLatin1(texts[Ordinal(v)]);
}

QString DisplayText(StopBits v)
{
    static const char* const texts[] = {"1", "1.5", "2"};
    return QString::fromLatin1(texts[Ordinal(v)]);
}

QString DisplayText(Parity v)
{
    static const char* const texts[] = {"None", "Odd", "Even", "Mark", "Space"};
    return QString::fromLatin1(texts[Ordinal(v)]);
}

QString DisplayText(FlowControl v)
{
    static const char* const texts[] = {"None", "XON/XOFF", "Hardware"};
    return QString::fromLatin1(texts[Ordinal(v)]);
}

// ---------------------------------------------------------------- SerialPort

namespace {
QString& deviceDirectory()
{
    static QString dir = QStringLiteral("/dev");
    return dir;
}
} // namespace

QString DefaultDeviceName(const QString& devDir)
{
    const QDir dir(devDir);
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        const QString stem = QString::fromLatin1(prefix);
        const QRegularExpression name(QStringLiteral("^%1(\\d+)$").arg(stem));
        int best = -1;
        for (const QString& entry : dir.entryList({stem + QLatin1Char('*')}, QDir::System | QDir::Files)) {
            const auto match = name.match(entry);
            bool ok = false;
            const int number = match.hasMatch() ? match.captured(1).toInt(&ok) : -1;
            if (ok && (best < 0 || number < best))
                best = number;
        }
        if (best >= 0)
            return dir.filePath(stem + QString::number(best));
    }
    return dir.filePath(QStringLiteral("ttyS0"));
}

QString DefaultDeviceName() { return DefaultDeviceName(deviceDirectory()); }

void SetSerialDeviceDirectory(const QString& devDir) { deviceDirectory() = devDir; }

SerialPort::SerialPort(QObject* parent) : QObject(parent) {}
SerialPort::~SerialPort() = default;

void SerialPort::CheckLineSettings(const SerialLineSettings&) const {}

void SerialPort::changeLine(const SerialLineSettings& next)
{
    CheckLineSettings(next);
    const auto previous = line_;
    line_ = next;
    if (!isOpen())
        return;
    try {
        applyLineSettings();
    } catch (...) {
        // The device keeps what it had, and so do the settings.
        line_ = previous;
        try {
            applyLineSettings();
        } catch (...) {
        }
        throw;
    }
}

void SerialPort::setBaudRate(::BaudRate v) { auto s = line_; s.baud = v; changeLine(s); }
void SerialPort::setDataBits(::DataBits v) { auto s = line_; s.data = v; changeLine(s); }
void SerialPort::setStopBits(::StopBits v) { auto s = line_; s.stop = v; changeLine(s); }
void SerialPort::setParity(::Parity v) { auto s = line_; s.parity = v; changeLine(s); }
void SerialPort::setFlowControl(::FlowControl v) { auto s = line_; s.flow = v; changeLine(s); }
void SerialPort::setLineSettings(const SerialLineSettings& settings) { changeLine(settings); }

void SerialPort::setBaudRateIndex(int ordinal)
{
    setBaudRate(fromOrdinal<::BaudRate>(ordinal, BaudRateCount, "Baud rate"));
}
void SerialPort::setDataBitsIndex(int ordinal)
{
    setDataBits(fromOrdinal<::DataBits>(ordinal, DataBitsCount, "Data bits"));
}
void SerialPort::setStopBitsIndex(int ordinal)
{
    setStopBits(fromOrdinal<::StopBits>(ordinal, StopBitsCount, "Stop bits"));
}
void SerialPort::setParityIndex(int ordinal)
{
    setParity(fromOrdinal<::Parity>(ordinal, ParityCount, "Parity"));
}
void SerialPort::setFlowControlIndex(int ordinal)
{
    setFlowControl(fromOrdinal<::FlowControl>(ordinal, FlowControlCount, "Flow control"));
}

void SerialPort::setActive(bool active)
{
    lost_ = false;
    if (active == isOpen())
        return;
    if (!active) {
        closeDevice();
        return;
    }
    try {
        openDevice();
        openedDevice_ = device_;
    } catch (const SerialDeviceBusyError&) {
        if (isOpen())
            closeDevice();
        throw; // names the device already
    } catch (const std::exception& e) {
        if (isOpen())
            closeDevice();
        throw std::runtime_error("Could not open device " + device_.toStdString() + ": "
                                 + e.what());
    }
}

bool SerialPort::ExecuteSettingsDialog(QWidget* parent)
{
    return SerialSettingsDialog::Execute(*this, parent);
}

void SerialPort::RaiseRxData()
{
    // Copy first: the handler may detach itself (a disconnect from inside it).
    if (auto handler = OnRxData)
        handler(this);
}

void SerialPort::DeviceGone(qint64 unsent)
{
    if (!isOpen())
        return;
    closeDevice();
    lost_ = true;
    lostUnsent_ = std::max<qint64>(unsent, 0);
    if (auto handler = OnDeviceLost)
        handler(this);
}

void SerialPort::RefuseIfLost(qint64 count) const
{
    if (!lost_)
        return;
    const QString what = count <= 0 ? QStringLiteral("nothing was sent")
                                    : QStringLiteral("none of the %1 bytes were sent").arg(count);
    throw SerialDeviceLostError(
        QStringLiteral("Serial device %1 is gone; %2.").arg(openedDevice_, what).toStdString());
}

// ---------------------------------------------------------- SystemSerialPort

namespace {
// Larger than any burst between two receive events at the fastest rate, and
// small enough that a port nobody reads cannot swallow memory: once it is
// full the driver holds the rest (and flow control, if set, stops the peer).
constexpr qint64 ReadBufferLimit = 1 << 20;
}

SystemSerialPort::SystemSerialPort(QObject* parent)
    : SerialPort(parent), port_(new QSerialPort(this))
{
    port_->setReadBufferSize(ReadBufferLimit);
    // What the receive handler throws is reported here, as the default
    // exception dialog does, rather than unwound through Qt's serial code.
    connect(port_, &QSerialPort::readyRead, this,
            [this] { ExceptionGuard::Guard([this] { RaiseRxData(); }); });
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
}

SystemSerialPort::~SystemSerialPort()
{
    OnRxData = nullptr;
    if (port_->isOpen())
        port_->close();
}

void SystemSerialPort::CheckLineSettings(const SerialLineSettings& s) const
{
#ifndef Q_OS_WIN
    if (s.stop == StopBits::OneAndHalf)
        throw SerialSettingError("1.5 stop bits cannot be set on this platform");
#else
    Q_UNUSED(s);
#endif
}

bool SystemSerialPort::isOpen() const { return port_->isOpen(); }

namespace {
#ifdef Q_OS_UNIX
// Serial programs mark a device they hold with a lock file "LCK..<name>" in
// one of these folders, the holder's process id its first word (alone on
// the line, or followed by the program and host on lines of their own). Qt's
// serial port writes and heeds its own lock files in the same folders under
// the same names.
QStringList lockFolders()
{
    QStringList folders{QStringLiteral("/var/lock"),      QStringLiteral("/etc/locks"),
                        QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
                        QStringLiteral("/tmp"),           QStringLiteral("/var/tmp"),
                        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
    folders << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folders;
}

struct LockHolder {
    QString lockFile;
    qint64 pid = 0;
};

// Another live process that a lock file of `device` names, if any.
std::optional<LockHolder> lockHolder(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& folder : lockFolders()) {
        QFile lock(folder + QStringLiteral("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 pid = lock.read(256).simplified().split(' ').value(0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == qint64(::getpid()))
            continue;
        // A process of another user answers EPERM: it lives all the same.
        if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
            continue; // left behind by a program that has ended
        return LockHolder{lock.fileName(), pid};
    }
    return std::nullopt;
}
#endif

// The text of the refusal when a lock file says another program holds the
// device, before anything is opened. Qt's own check would take over a live
// program's lock file whenever it is not in Qt's format (as most serial
// programs write it) and open the device beside that program.
std::optional<QString> lockedByAnother(const QString& device)
{
#ifdef Q_OS_UNIX
    if (const auto holder = lockHolder(device))
        return QStringLiteral("Serial device %1 is in use by another program: process %2 holds its lock file %3.\n"
                              "Close that program or choose another device.")
            .arg(device)
            .arg(holder->pid)
            .arg(holder->lockFile);
#else
    Q_UNUSED(device);
#endif
    return std::nullopt;
}

// The text of the refusal when the open failed because another program
// opened the device exclusively (TIOCEXCL): every further open then fails
// with EBUSY, whose text Qt passes on as the reason.
std::optional<QString> openedExclusivelyByAnother(const QString& device, const QString& openError)
{
#ifdef Q_OS_UNIX
    if (openError == QString::fromLocal8Bit(std::strerror(EBUSY)))
        return QStringLiteral("Serial device %1 is in use by another program, which has opened it exclusively.\n"
                              "Close that program or choose another device.")
            .arg(device);
#else
    Q_UNUSED(device);
    Q_UNUSED(openError);
#endif
    return std::nullopt;
}
} // namespace

void SystemSerialPort::openDevice()
{
    port_->setPortName(Device());
    // Apply what the device must start with; the Qt object keeps the values
    // and sets them on open.
    const auto s = LineSettings();
    port_->setBaudRate(BaudRateValue(s.baud));
    port_->setDataBits(toQt(s.data));
    port_->setStopBits(toQt(s.stop));
    port_->setParity(toQt(s.parity));
    port_->setFlowControl(toQt(s.flow));
    if (Device().isEmpty())
        throw std::runtime_error("no device name");
    if (const auto busy = lockedByAnother(Device()))
        throw SerialDeviceBusyError(busy->toStdString());
    if (!port_->open(QIODevice::ReadWrite)) {
        const QString why = port_->errorString();
        if (const auto busy = openedExclusivelyByAnother(Device(), why))
            throw SerialDeviceBusyError(busy->toStdString());
        throw std::runtime_error(why.toStdString());
    }
    port_->clearError();
}

void SystemSerialPort::closeDevice()
{
    port_->close();
    port_->clearError();
}

void SystemSerialPort::applyLineSettings()
{
    const auto s = LineSettings();
    const bool ok = port_->setBaudRate(BaudRateValue(s.baud)) && port_->setDataBits(toQt(s.data))
                    && port_->setStopBits(toQt(s.stop)) && port_->setParity(toQt(s.parity))
                    && port_->setFlowControl(toQt(s.flow));
    if (!ok) {
        const auto why = port_->errorString();
        port_->clearError();
        throw std::runtime_error("Device " + Device().toStdString()
                                 + " refused the line settings: " + why.toStdString());
    }
}

bool SystemSerialPort::deviceFailed() const
{
#ifdef Q_OS_UNIX
    // A tty that lost its device (an adapter pulled, the far end of a
    // pseudo-terminal closed) is hung up: poll() says so at once. A tty that
    // merely has no room says nothing.
    pollfd p{int(port_->handle()), POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
#else
    return true;
#endif
}

void SystemSerialPort::onError(int error)
{
    // Qt reports a full output buffer (EAGAIN) with the same ResourceError
    // as a device that went away. A full buffer is back-pressure: the bytes
    // stay in the output queue and Qt writes them once the device takes
    // more. Only a device that really failed closes the port, later and not
    // inside the Qt call that reported it; a hung-up device reports again at
    // every turn of the event loop until then.
    const bool suspect = error == QSerialPort::ResourceError || error == QSerialPort::ReadError
                         || error == QSerialPort::WriteError;
    if (!suspect || !port_->isOpen())
        return;
    if (!deviceFailed()) {
        port_->clearError();
        return;
    }
    if (goneCheckPending_)
        return;
    goneCheckPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            goneCheckPending_ = false;
            if (!port_->isOpen() || !deviceFailed())
                return;
            // What arrived before the end still reaches the receive handler.
            if (port_->bytesAvailable() > 0)
                ExceptionGuard::Guard([this] { RaiseRxData(); });
            ExceptionGuard::Guard([this] {
                if (port_->isOpen())
                    DeviceGone(port_->bytesToWrite() + driverQueueCount());
            });
        },
        Qt::QueuedConnection);
}

void SystemSerialPort::Write(const char* data, qint64 count)
{
    RefuseIfLost(count);
    if (!port_->isOpen() || count <= 0)
        return;
    port_->write(data, count);
    // Hand to the driver now instead of at the next event-loop turn, so the
    // queue count tells what the line still has to carry.
    port_->flush();
}

QByteArray SystemSerialPort::ReadAll()
{
    if (!port_->isOpen())
        return {};
    return port_->readAll();
}

qint64 SystemSerialPort::driverQueueCount() const
{
#ifdef Q_OS_UNIX
    int pending = 0;
    if (::ioctl(int(port_->handle()), TIOCOUTQ, &pending) == 0 && pending > 0)
        return pending;
#endif
    return 0;
}

qint64 SystemSerialPort::OutputQueueCount()
{
    if (!port_->isOpen())
        return 0;
    return port_->bytesToWrite() + driverQueueCount();
}

bool SystemSerialPort::WaitForOutputEmpty(int timeoutMs)
{
    RefuseIfLost(0);
    if (!port_->isOpen())
        return true;
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (port_->bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return false;
        // Blocks in poll() until the device takes more bytes.
        port_->waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (!port_->isOpen())
            return true;
    }
    // What the driver still holds leaves at line speed; look again every
    // millisecond (a sleep, not a spin).
    while (driverQueueCount() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

void SystemSerialPort::Purge()
{
    if (port_->isOpen())
        port_->clear(QSerialPort::AllDirections);
}

std::optional<ModemLines> SystemSerialPort::ModemLineState()
{
    if (!port_->isOpen())
        return std::nullopt;
#ifdef Q_OS_UNIX
    // Asked of the driver directly: a device without modem lines (a
    // pseudo-terminal) answers with an error, which is not a port failure.
    int bits = 0;
    if (::ioctl(int(port_->handle()), TIOCMGET, &bits) != 0)
        return std::nullopt;
    return ModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0};
#else
    const auto signals_ = port_->pinoutSignals();
    if (port_->error() == QSerialPort::UnsupportedOperationError) {
        port_->clearError();
        return std::nullopt;
    }
    return ModemLines{signals_.testFlag(QSerialPort::ClearToSendSignal),
                      signals_.testFlag(QSerialPort::DataSetReadySignal)};
#endif
}
