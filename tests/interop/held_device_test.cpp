// A serial device that another program holds, met by both serial kinds of
// the real window over a socat pty: the holder is a separate process that
// either leaves a lock file naming itself (as serial programs and Qt do) or
// opens the device exclusively. The user hears that the device is in use
// before the settings dialog comes up, and the menu, the connection bar and
// the lamps all name the selected kind.
#include "platform/SerialPort.h"
#include "platform/SerialSettingsDialog.h"
#include "support/FileAccessGuard.h"
#include "support/PtyPair.h"
#include "support/SerialWindow.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Serial programs' lock folder; Qt's serial port looks here first.
const QString LockFolder = QStringLiteral("/var/lock");

// The lock file another program leaves for `device`: "LCK..", then the path
// below /dev with its slashes as underscores.
QString lockFileOf(const QString& device)
{
    QString name = device.startsWith("/dev/") ? device.mid(5) : device;
    return LockFolder + "/LCK.." + name.replace('/', '_');
}

// The other program: opens the device, then holds it the way `mode` says
// until its input ends, and gives its lock file up as it goes.
const char* const HolderScript = R"(
import fcntl, os, socket, sys, termios
mode, device, lock = sys.argv[1:4]
fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
if mode == "exclusive":
    fcntl.ioctl(fd, termios.TIOCEXCL)
else:
    text = ("%10d\n" % os.getpid()) if mode == "uucp-lock" \
        else "%d\npython3\n%s\n" % (os.getpid(), socket.gethostname())
    with open(lock, "w") as f:
        f.write(text)
print("ready", flush=True)
sys.stdin.read()
if mode == "exclusive":
    # socat keeps the pty open, so the last close that would end the
    # exclusive hold never comes: given up as such.
    fcntl.ioctl(fd, termios.TIOCNXCL)
else:
    os.remove(lock)
)";

class Holder {
public:
    Holder(const QString& mode, const QString& device)
    {
        proc_.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(HolderScript), mode, device, lockFileOf(device)});
        while (!proc_.canReadLine() && proc_.waitForReadyRead(10000)) {
        }
        ready_ = proc_.readLine().trimmed() == "ready";
    }
    ~Holder() { release(); }
    bool ready() const { return ready_; }
    qint64 pid() const { return proc_.processId(); }
    QString errors() { return QString::fromLocal8Bit(proc_.readAllStandardError()); }
    // The program lets go of the device and ends.
    void release()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(10000))
            proc_.kill();
        proc_.waitForFinished(10000);
    }

private:
    QProcess proc_;
    bool ready_ = false;
};

struct Kind {
    const char* name;
    int index;
    const char* section, *menu, *portLabel, *lamp1, *lamp2;
};
const Kind SerialKindLook{"Serial", SerialKind, "Serial", "SerialMenu", "Serial Port:", "CTS", "DSR"};
const Kind RtuKindLook{"Modbus over serial", MBOverSerialKind, "MBOverSerial", "MBOverSerialMenu",
                       "MBSerial Port:", "Answer", "Timeout OR Data-Qty"};

class HeldDeviceTest : public SerialWindowTest {
protected:
    void SetUp() override
    {
        SerialWindowTest::SetUp();
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        ASSERT_TRUE(QFileInfo(LockFolder).isWritable());
        w->timerConnectionStatus()->stop(); // a pty has no modem lines to show
    }
    void TearDown() override
    {
        w.reset(); // its port gives up the lock file it made
        QFile::remove(lockFileOf(pty.a()));
    }

    void writeSection(const Kind& kind)
    {
        writeSettings(QByteArray("[") + kind.section + "]\nDevice=" + pty.a().toUtf8()
                      + "\nBaudIndex=6\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
    }
    // Chooses the kind in the menu as the user does; the settings dialog it
    // brings up is cancelled. Gives what the message dialogs had said by
    // the time the dialog came up; `dialogs` counts the dialogs.
    QStringList chooseAndCancel(const Kind& kind)
    {
        QStringList saidBefore;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<SerialSettingsDialog*>(QApplication::activeModalWidget())) {
                ++dialogs;
                saidBefore = Recorders::Messages();
                dialog->reject();
            }
        });
        poll.start(5);
        w->findChild<QAction*>(kind.menu)->trigger();
        return saidBefore;
    }
    // The menu, the bar and the lamps all show `kind`, its line closed.
    void expectShownAsClosed(const Kind& kind)
    {
        for (const ConnectionKind& row : ConnectionKinds())
            EXPECT_EQ(QLatin1String(row.menuItem) == kind.menu,
                      w->findChild<QAction*>(QLatin1String(row.menuItem))->isChecked())
                << row.menuItem;
        EXPECT_EQ(w->InterfaceIndex(), kind.index);
        auto* ui = w->form();
        EXPECT_EQ(ui->ConnectionPortName->EditLabel()->text(), kind.portLabel);
        EXPECT_EQ(ui->ConnectionPortName->text(), pty.a());
        EXPECT_EQ(ui->Status1Label->text(), kind.lamp1);
        EXPECT_EQ(ui->Status2Label->text(), kind.lamp2);
        for (auto* shape : {ui->Status1Shape, ui->Status2Shape}) {
            EXPECT_FALSE(shape->isHidden());
            EXPECT_EQ(shape->brushColor(), QColor(255, 0, 0)) << "no line";
        }
        EXPECT_FALSE(ui->Status1Label->isHidden());
        EXPECT_FALSE(ui->Status2Label->isHidden());
    }

    PtyPair pty;
    int dialogs = 0;
};

} // namespace

TEST_F(HeldDeviceTest, BothSerialKindsSayTheDeviceIsInUseBeforeTheirSettingsDialog)
{
    struct Holding {
        const char* mode;
        bool namesItsProcess;
    };
    for (const Kind& kind : {SerialKindLook, RtuKindLook})
        for (const Holding holding : {Holding{"uucp-lock", true}, Holding{"qt-lock", true}, Holding{"exclusive", false}}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + holding.mode);
            makeWindow();
            w->timerConnectionStatus()->stop();
            dialogs = 0;
            writeSection(kind);
            Holder holder(QString::fromLatin1(holding.mode), pty.a());
            ASSERT_TRUE(holder.ready()) << holder.errors().toStdString();
            // The kernel lets a process with CAP_SYS_ADMIN (root, as the
            // tests run) open a device another program opened exclusively:
            // given up here, as an ordinary user has it.
            DroppedCapabilities asAUser(1u << CAP_SYS_ADMIN);
            ASSERT_TRUE(asAUser.Active());

            const QStringList saidBefore = chooseAndCancel(kind);

            ASSERT_EQ(dialogs, 1) << "port " << w->serialPort().Active() << " said: "
                                  << qPrintable(Recorders::Messages().join('|') + " raised: "
                                                + Recorders::Exceptions().join('|'));
            ASSERT_EQ(saidBefore.size(), 1) << "said before the settings dialog";
            const QString said = saidBefore[0];
            EXPECT_TRUE(said.contains("in use by another program")) << said.toStdString();
            EXPECT_TRUE(said.contains(pty.a())) << said.toStdString();
            if (holding.namesItsProcess)
                EXPECT_TRUE(said.contains(QStringLiteral("process %1 ").arg(holder.pid()))) << said.toStdString();
            EXPECT_FALSE(said.contains("Permission")) << said.toStdString();
            // Cancel connects again on the same device, which is still held.
            EXPECT_EQ(Recorders::Exceptions(), QStringList{said});
            EXPECT_FALSE(w->serialPort().Active());
            expectShownAsClosed(kind);

            // Once the other program lets go, the kind connects.
            holder.release();
            Recorders::Clear();
            w->form()->ConnectionEnabled->setChecked(false);
            w->form()->ConnectionEnabled->setChecked(true);
            EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << qPrintable(Recorders::Exceptions().join('\n'));
            ASSERT_TRUE(w->serialPort().Active());
            EXPECT_EQ(w->serialPort().OpenedDevice(), pty.a());
            EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), kind.portLabel);
            w->CurDisconnect(w.get());
        }
}

// A lock file left by a program that has ended holds nothing: the port
// opens (Qt removes such a file).
TEST_F(HeldDeviceTest, LockFileOfAProgramThatHasEndedDoesNotHoldTheDevice)
{
    QProcess ended;
    ended.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(ended.waitForFinished(10000));
    bool ok = false;
    const qint64 gone = ended.readAllStandardOutput().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok);
    {
        QFile lock(lockFileOf(pty.a()));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(gone).rightJustified(10, ' ') + "\n");
    }
    writeSection(SerialKindLook);
    chooseAndCancel(SerialKindLook);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(Recorders::Messages().isEmpty());
    EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << qPrintable(Recorders::Exceptions().join('\n'));
    EXPECT_TRUE(w->serialPort().Active());
}
