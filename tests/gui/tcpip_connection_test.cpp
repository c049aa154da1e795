// The raw TCP kind through the real window, against a loopback peer.
#include "connections/EthernetBox.h"
#include "core/IniFile.h"
#include "window/MainWindow.h"
#include "core/Settings.h"
#include "connections/TcpIpConnection.h"
#include "platform/FileDialog.h"
#include "gui/mbip_tcpip_window.h"
#include "support/RawTcpPeer.h"
#include "support/Recorders.h"
#include "ui_EthernetBox.h"
#include "ui_MainWindow.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Reference colours for the status shapes: Status1Shape is Green right after the kind is selected,
// and Yellow once a send has been tried, whether it succeeded or failed.
const QColor Green(0, 255, 0), Yellow(255, 255, 0);

// Each test gets a fresh config home, a loopback RawPeer on its own port, and a window with the
// TCP/IP kind already selected and pointing at that peer.
class TcpIpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // This must come before writeSettings and before the window is built, so that both the
        // test's settings and the window's own settings go to the temporary directory.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // Clears the exceptions and messages recorded by earlier tests, so that each test's
        // isEmpty and size checks count only its own.
        Recorders::Clear();
        // The settings are written before the window exists, so selecting the kind below reads the
        // peer's host and port from them.
        writeSettings("127.0.0.1", QString::number(peer.port()));
        w = std::make_unique<MainWindow>();
        // The box is set before the kind is selected or configured, so every dialog the tests
        // drive through whenDialogShows is this box.
        w->setEthernetBox(&box);
        w->FormActivate(w.get());
        // With the timer stopped, received bytes reach the view only when a test calls
        // TimerConnectionStatusTimer itself, which is what lets tests count deliveries per tick.
        w->timerConnectionStatus()->stop(); // the test ticks by hand
        w->TcpIpMenuClick(menuItem("TcpIpMenu"));
        ASSERT_EQ(w->InterfaceIndex(), TcpIpKind);
    }
    void writeSettings(const QString& host, const QString& port)
    {
        IniFile ini(Settings::SettingsFilePath(Settings::PrepareConfigDir()));
        ini.WriteString("TCPIP", "Host", host);
        ini.WriteString("TCPIP", "Port", port);
        ini.UpdateFile();
    }
    QAction* menuItem(const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }
    // This cast relies on Kind(TcpIpKind) being the TcpIpConnection, which SetUp's InterfaceIndex
    // check backs up.
    TcpIpConnection& kind() { return static_cast<TcpIpConnection&>(w->Kind(TcpIpKind)); }
    void viaEventLoop(const std::function<void()>& f) { ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), f)); }
    // Puts bytes at the start of the send buffer and sets the count so that only they go out, then
    // clicks Send inside the event loop; an empty array gives a count of 0.
    void send(const QByteArray& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), w->Send().SendData().begin());
        w->Send().SetSendCount(int(bytes.size()));
        viaEventLoop([&] { w->CurSendBuffer(w->form()->ButtonSend); });
    }
    // Ticks the status timer until the received bytes have shown.
    QByteArray tickUntilReceived(int bytes)
    {
        QByteArray got;
        (void)QTest::qWaitFor(   // the caller checks what arrived
            [&] {
                // The chunk count is taken before the tick so that rxString is appended only when
                // that tick handed over something new; without this, unchanged text would be added
                // twice.
                const qint64 delivered = w->Receive().chunks();
                w->TimerConnectionStatusTimer(w->timerConnectionStatus());
                if (w->Receive().chunks() != delivered)
                    got += w->rxString();
                return got.size() >= bytes;
            },
            10000);
        return got;
    }
    void whenDialogShows(std::function<void()> f) { WindowTest::WhenDialogShows(box, std::move(f)); }

    // Members are destroyed in reverse order, so the window, which holds a pointer to box, goes
    // before box, and home outlives everything that writes into it.
    QTemporaryDir home;
    RawPeer peer;
    EthernetBox box;
    std::unique_ptr<MainWindow> w;
};

} // namespace

TEST_F(TcpIpTest, SendsBytesAndShowsTheAnswerAtTheNextTick)
{
    auto* ui = w->form();
    EXPECT_EQ(ui->ConnectionPortName->text(), "127.0.0.1");
    EXPECT_EQ(ui->ConnectionPortName->EditLabel()->text(), "TCP/IP Host:");
    EXPECT_EQ(ui->Status1Label->text(), "?");
    EXPECT_EQ(ui->Status2Label->text(), ".");
    EXPECT_FALSE(ui->Status2Shape->isHidden());
    EXPECT_EQ(ui->Status1Shape->brushColor(), Green);
    EXPECT_TRUE(ui->ButtonRead->isHidden());
    EXPECT_EQ(peer.accepted(), 0) << "connecting the kind opens nothing";

    // Every byte value travels both ways unchanged.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // With an echo reply, the received bytes must equal the sent ones, including 0 and every high
    // byte.
    peer.setReply([](const QByteArray& chunk) { return chunk; }); // echo
    send(all);
    ASSERT_TRUE(peer.waitReceived(0, 256));
    EXPECT_EQ(peer.received(0), all);
    // The shapes turn Yellow as soon as the send is made, before any tick.
    EXPECT_EQ(ui->Status1Shape->brushColor(), Yellow);
    EXPECT_EQ(ui->Status2Shape->brushColor(), Yellow);
    EXPECT_EQ(tickUntilReceived(256), all);

    const QByteArray answer("\x01\x41\x80\xFE\x7F", 5);
    peer.setReply([&](const QByteArray&) { return answer; });
    ReceiveViewCheck::ClearInHexMode(*w);
    send("ping");
    ASSERT_TRUE(peer.waitReceived(0, 260));
    EXPECT_EQ(tickUntilReceived(5), answer);
    EXPECT_EQ(ReceiveViewCheck::Shown(*w), ReceiveViewCheck::Expected(*w, answer));
    EXPECT_EQ(peer.accepted(), 1) << "both sends on one connection";
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// A big answer reaches the receive view a read at a time, not byte by byte,
// every byte in order (the capture file holds what the view was handed).
TEST_F(TcpIpTest, BigAnswerIsHandedOverInChunks)
{
    QByteArray burst(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char((i * 7 + i / 251) & 0xFF);
    const QString capture = home.filePath("burst.bin");
    // The chooser returns the capture path without showing a dialog, so ticking the capture box
    // starts capturing into the temp dir; it is reset right after.
    FileDialog::SetChooser([&](const FileDialog&) { return std::optional<QString>(capture); });
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    FileDialog::SetChooser(nullptr);
    ASSERT_TRUE(w->Receive().capturing());

    peer.setReply([&](const QByteArray&) { return burst; });
    send("go");
    const qint64 before = w->Receive().chunks();
    int ticks = 0;
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            const qint64 delivered = w->Receive().chunks();
            w->TimerConnectionStatusTimer(w->timerConnectionStatus());
            ++ticks;
            if (w->Receive().chunks() != delivered)
                got += w->rxString();
            return got.size() >= burst.size();
        },
        20000);
    ASSERT_EQ(got.size(), burst.size());
    // Each tick hands over at most one chunk, so the number of new chunks can be no larger than
    // the number of ticks.
    EXPECT_LE(w->Receive().chunks() - before, ticks) << "at most one delivery per tick";
    // The second toggle ends the capture before the file is read back.
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == burst);
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// Reconfiguring, unticking the enable box and selecting the kind again each
// close the connection; the next send opens a new one.
TEST_F(TcpIpTest, ClosingAndReopening)
{
    const std::vector<std::pair<const char*, std::function<void()>>> closers = {
        {"enable box", [&] { w->form()->ConnectionEnabled->setChecked(false); }},
        {"select again", [&] { w->TcpIpMenuClick(menuItem("TcpIpMenu")); }},
        {"config", [&] {
             whenDialogShows([&] { box.ui->CancelBtn->click(); });
             viaEventLoop([&] { w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn); });
         }},
    };
    // The peer numbers connections from 0, so connection N-1 is the one the current closer's sends
    // use.
    int connections = 0;
    for (const auto& [what, close] : closers) {
        SCOPED_TRACE(what);
        send("a");
        send("b");
        ++connections;
        ASSERT_TRUE(peer.waitReceived(connections - 1, 2));
        EXPECT_EQ(peer.accepted(), connections);
        close();
        // Waits until the peer has seen this many connections close.
        EXPECT_TRUE(peer.waitClosed(connections));
    }
    // An empty send buffer still opens the connection and writes nothing.
    send("");
    // The new connection is index `connections`, and it must carry no bytes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.accepted() == connections + 1; }, 10000));
    EXPECT_EQ(peer.received(connections), QByteArray());
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// A peer that answers and hangs up: its bytes still show, and the next send
// connects again.
TEST_F(TcpIpTest, PeerClosingAfterItsAnswer)
{
    peer.setReply([](const QByteArray&) { return QByteArray("bye"); });
    peer.closeAfterReply(true);
    send("x");
    EXPECT_EQ(tickUntilReceived(3), "bye");
    // The hang-up may come after the answer: only once the program has seen
    // it does the next send go on a new connection.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            w->TimerConnectionStatusTimer(w->timerConnectionStatus());
            return !kind().TCPIPClient().Connected();
        },
        10000));
    send("y");
    ASSERT_TRUE(peer.waitReceived(1, 1));
    EXPECT_EQ(peer.received(1), "y");
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

TEST_F(TcpIpTest, ConnectFailureReachesTheExceptionDialog)
{
    uint16_t deadPort;
    {
        // The peer is destroyed at the end of this scope, leaving a port that was just listening
        // and now refuses connections.
        RawPeer gone;
        deadPort = gone.port();
    }
    kind().TcpPort = deadPort;
    // CurConnect applies the changed port before the send tries it.
    w->CurConnect(w.get());
    send("x");
    // The failed connect is recorded as an exception while the send is still running.
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].contains("refused")) << Recorders::Exceptions()[0].toStdString();
    EXPECT_EQ(w->form()->Status1Shape->brushColor(), Yellow);
    // The next send tries again.
    send("x");
    // No connection is left open after the failure, so the retry fails again and records a second
    // exception.
    EXPECT_EQ(Recorders::Exceptions().size(), 2);
}

TEST_F(TcpIpTest, ConfigDialogPortRules)
{
    struct Case { const char* port; int want; };
    // Only the low 16 bits of a number are kept, and a result of 0 or something that is not a
    // number gives 9100: 70000-65536=4464, 65536 becomes 0 and so 9100, and "$2390" is hex,
    // 0x2390=9104.
    const Case cases[] = {{"abc", 9100}, {"0", 9100}, {"70000", 4464}, {"65536", 9100}, {"$2390", 9104}, {"80", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        whenDialogShows([&] {
            EXPECT_EQ(box.windowTitle(), "TCP/IP parameters");
            EXPECT_EQ(box.ui->LabelDefaultPort->text(), "Default: 9100");
            EXPECT_TRUE(box.ui->LEditSlave->isHidden());
            box.ui->LEditAddress->setText("10.1.2.3");
            box.ui->LEditPort->setText(c.port);
            box.ui->OKBtn->click();
        });
        // The dialog is opened inside the event loop so the handler registered above can fill it
        // in and click OK.
        viaEventLoop([&] { w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn); });
        EXPECT_EQ(kind().TcpHost, "10.1.2.3");
        EXPECT_EQ(kind().TcpPort, c.want);
        EXPECT_EQ(w->form()->ConnectionPortName->text(), "10.1.2.3");
    }
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

TEST_F(TcpIpTest, SettingsSection)
{
    kind().TcpHost = "printer.local";
    kind().TcpPort = 9101;
    const QString path = Settings::SettingsFilePath(Settings::PrepareConfigDir());
    {
        IniFile ini(path);
        kind().SaveConfig(ini);
        ini.UpdateFile();
    }
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("TCPIP", "Host", "-"), "printer.local");
    EXPECT_EQ(ini.ReadInteger("TCPIP", "Port", 0), 9101);

    // Only the low 16 bits of the port count: 65536 is port 0, and a send
    // to it fails with the network error.
    writeSettings("127.0.0.1", "65536");
    // Selecting the kind again reloads the settings just written.
    w->TcpIpMenuClick(menuItem("TcpIpMenu"));
    EXPECT_EQ(kind().TcpPort, 0);
    send("x");
    EXPECT_EQ(Recorders::Exceptions().size(), 1);

    // An empty host opens the dialog.
    writeSettings("", "9100");
    bool dialog = false;
    whenDialogShows([&] {
        dialog = true;
        box.ui->CancelBtn->click();
    });
    // With an empty host, selecting the kind shows the config dialog; after Cancel, the host field
    // stays empty.
    viaEventLoop([&] { w->TcpIpMenuClick(menuItem("TcpIpMenu")); });
    EXPECT_TRUE(dialog);
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "");
}
