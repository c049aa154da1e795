// The Modbus-over-serial kind through the real window and the real serial
// port, against a pymodbus RTU slave on the other end of a socat pty pair
// (8N1). The slave is started by each test and stopped with it.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/Settings.h"
#include "connections/MBOverSerialConnection.h"
#include "support/PtyPair.h"
#include "support/Recorders.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);

class RtuSlaveInterop : public ::testing::Test {
protected:
    void TearDown() override
    {
        w.reset();
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished(5000);
        }
    }

    // Starts the slave on one pty end and the window on the other, with the
    // Modbus-over-serial kind selected and connected.
    void Start(const QStringList& peerArgs)
    {
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        ASSERT_TRUE(home.isValid());
        peer.setProgram(QStringLiteral("/usr/bin/python3"));
        peer.setArguments(QStringList{QStringLiteral(PELUX_SOURCE_DIR "/tests/interop/peers/rtu_slave.py"), pty.b()}
                          + peerArgs);
        peer.setProcessChannelMode(QProcess::SeparateChannels);
        peer.start();
        ASSERT_TRUE(peer.waitForStarted(10000));
        ASSERT_TRUE(NextPeerLine().startsWith("READY")) << peer.readAllStandardError().toStdString();

        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        w = std::make_unique<MainWindow>();
        w->setConfigDir(home.path() + QLatin1Char('/'));
        w->FormActivate(w.get());
        // The test ticks the status timer itself.
        w->timerConnectionStatus()->stop();

        QFile f(Settings::SettingsFilePath(w->configDir()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[MBOverSerial]\nDevice=%1\nBaudIndex=6\nDataIndex=0\nStopIndex=0\n"
                               "ParityIndex=0\nControlIndex=0\nSlave=1\nRegSent=10\nRegAlt=1\n"
                               "Value=0\nBigEndian=0\n").arg(pty.a()).toUtf8());
        f.close();
        w->MBOverSerialMenuClick(w->findChild<QAction*>(QStringLiteral("MBOverSerialMenu")));
        ASSERT_EQ(w->form()->ConnectionPortName->text(), pty.a());
        ASSERT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join('\n').toStdString();
    }

    // The slave's next line of output ("READY", "SET addr v...").
    QString NextPeerLine()
    {
        waitUntil([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; });
        return QString::fromUtf8(peer.readLine()).trimmed();
    }

    // Reads register `reg` in format `entry` and gives the text shown (or
    // "(none)" when nothing came).
    QString ReadShown(const char* reg, int entry)
    {
        auto* ui = w->form();
        ui->editRegisterAlt->setText(QString::fromLatin1(reg));
        ui->ComboBoxConversion->setCurrentIndex(entry);
        ui->editRegisterValue->setText(QStringLiteral("(none)"));
        w->ButtonReadClick(ui->ButtonRead);
        waitUntil([&] { return ui->editRegisterValue->text() != QStringLiteral("(none)"); });
        return ui->editRegisterValue->text();
    }

    // Waits until `n` answer bytes have come since the last request.
    bool AwaitAnswer(int n)
    {
        const auto& master = static_cast<MBOverSerialConnection&>(w->Kind(MBOverSerialKind)).Master();
        return waitUntil([&] { return master.RxCount() >= n; });
    }

    void ExpectReadShowsNothing()
    {
        auto* ui = w->form();
        ui->editRegisterValue->setText("kept");
        w->ButtonReadClick(ui->ButtonRead);
        ASSERT_TRUE(AwaitAnswer(7));
        ASSERT_TRUE(waitUntil([&] { return Lamp(2) == Red; }));
        EXPECT_EQ(ui->editRegisterValue->text(), "kept");
        EXPECT_EQ(Lamp(1), Green);
    }

    QColor Lamp(int n) const { return (n == 1 ? w->form()->Status1Shape : w->form()->Status2Shape)->brushColor(); }
    void Tick() { w->TimerConnectionStatusTimer(w->timerConnectionStatus()); }

    PtyPair pty;
    QProcess peer;
    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
};

TEST_F(RtuSlaveInterop, ReadShowsTheSlavesRegistersIn16And32BitFormats)
{
    Start({"--hr", "1=0x1234", "--hr", "0x200=0x3F80,0x0000", "--hr", "0x210=0xFFFF,0xFFFE"});
    EXPECT_EQ(ReadShown("1", 0), "$1234");
    EXPECT_EQ(ReadShown("1", 1), "4660");
    EXPECT_EQ(ReadShown("$0200", 3), "$3F800000");
    EXPECT_EQ(ReadShown("$0200", 6), QStringLiteral("1"));
    EXPECT_EQ(ReadShown("$210", 5), "-2");
    EXPECT_EQ(Lamp(1), Green);
    EXPECT_EQ(Lamp(2), Green);
    Tick();
    Tick();
    EXPECT_EQ(Lamp(2), Green) << "every request was answered";
}

TEST_F(RtuSlaveInterop, WriteAndSendChangeTheSlavesRegisters)
{
    Start({});
    auto* ui = w->form();
    ui->editRegisterAlt->setText("5");
    ui->editRegisterValue->setText("$BEEF");
    w->ButtonWriteClick(ui->ButtonWrite);
    EXPECT_EQ(NextPeerLine(), "SET 5 48879");
    ASSERT_TRUE(AwaitAnswer(8));

    ui->CheckBoxChoice->setChecked(true);
    w->ButtonWriteClick(ui->ButtonWrite);
    EXPECT_EQ(NextPeerLine(), "SET 5 61374") << "Big Endian puts the low byte first";
    ASSERT_TRUE(AwaitAnswer(8));

    // "ABCD" as registers 10 and 11, in text order and then swapped. (An
    // odd-length text keeps its odd byte count, which a standard slave
    // refuses; the frame tests pin those bytes.)
    const QByteArray text("ABCD");
    std::copy(text.begin(), text.end(), w->Send().SendData().begin());
    w->Send().SetSendCount(4);
    ui->CheckBoxChoice->setChecked(false);
    w->CurSendBuffer(ui->ButtonSend);
    EXPECT_EQ(NextPeerLine(), "SET 10 16706 17220");
    ASSERT_TRUE(AwaitAnswer(8));
    ui->CheckBoxChoice->setChecked(true);
    w->CurSendBuffer(ui->ButtonSend);
    EXPECT_EQ(NextPeerLine(), "SET 10 16961 17475");

    // The slave's answers came back whole: both lamps green, no time-out.
    ASSERT_TRUE(AwaitAnswer(8));
    EXPECT_EQ(Lamp(1), Green);
    Tick();
    Tick();
    EXPECT_EQ(Lamp(2), Green);
    EXPECT_EQ(ReadShown("5", 0), "$EFBE");
}

TEST_F(RtuSlaveInterop, ExceptionAnswerTurnsLamp1Red)
{
    Start({"--hr", "1=7"});
    auto* ui = w->form();
    ui->editRegisterAlt->setText("5000");
    ui->editRegisterValue->setText("kept");
    w->ButtonReadClick(ui->ButtonRead);
    ASSERT_TRUE(waitUntil([&] { return Lamp(1) == Red; }));
    EXPECT_EQ(Lamp(2), Green);
    EXPECT_EQ(ui->editRegisterValue->text(), "kept");
    // A good read afterwards turns it green again.
    EXPECT_EQ(ReadShown("1", 1), "7");
    EXPECT_EQ(Lamp(1), Green);
}

TEST_F(RtuSlaveInterop, SilentSlaveTurnsLamp2RedAtTheSecondTick)
{
    Start({"--unit", "1", "--hr", "1=3"});
    EXPECT_EQ(ReadShown("1", 1), "3") << "the line works";
    w->form()->editSlave->setText("9"); // nobody answers to 9
    w->ButtonReadClick(w->form()->ButtonRead);
    Tick();
    EXPECT_EQ(Lamp(2), Green);
    Tick();
    EXPECT_EQ(Lamp(2), Red);
}

// Answers that do not fit the request show no value and turn lamp 2 red.
TEST_F(RtuSlaveInterop, CorruptedAnswerShowsNoValue)
{
    Start({"--hr", "1=0x1234", "--flip-byte", "4"});
    ExpectReadShowsNothing();
}

TEST_F(RtuSlaveInterop, AnotherSlavesAnswerShowsNoValue)
{
    // Its CRC fits the bytes, but the slave byte is not the one asked.
    Start({"--hr", "1=0x1234", "--answer-unit", "2"});
    ExpectReadShowsNothing();
}

} // namespace
