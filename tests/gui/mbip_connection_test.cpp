// The Modbus-over-IP kind through the real window, against a loopback
// Modbus TCP peer of our own.
#include "connections/EthernetBox.h"
#include "core/IniFile.h"
#include "window/MainWindow.h"
#include "core/Settings.h"
#include "core/ValueFormats.h"
#include "window/MemoPelux.h"
#include "connections/MBOverIPConnection.h"
#include "gui/mbip_tcpip_window.h"
#include "modbus/modbus_client_peer.h"
#include "support/Recorders.h"
#include "ui_EthernetBox.h"
#include "ui_MainWindow.h"
#include "widgets/BlockingCall.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

const QColor Red(255, 0, 0), Green(0, 255, 0), Yellow(255, 255, 0);

class MBOverIPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        bank.regs[0x1FF] = 0xC080; // register $0200
        bank.regs[0x200] = 0x1234;
        writeSettings({{"Host", "127.0.0.1"}, {"Port", QString::number(peer.port())}});
        w = std::make_unique<MainWindow>();
        w->setEthernetBox(&box);
        w->FormActivate(w.get());
        w->MBOverIPMenuClick(menuItem("MBOverIPMenu"));
        ASSERT_EQ(w->InterfaceIndex(), MBOverIPKind);
    }
    void writeSettings(const std::vector<std::pair<QString, QString>>& keys)
    {
        IniFile ini(Settings::SettingsFilePath(Settings::PrepareConfigDir()));
        for (const auto& [k, v] : keys)
            ini.WriteString("MBOverIP", k, v);
        ini.UpdateFile();
    }
    QAction* menuItem(const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }
    MBOverIPConnection& kind() { return static_cast<MBOverIPConnection&>(w->Kind(MBOverIPKind)); }
    QColor lamp1() { return w->form()->Status1Shape->brushColor(); }
    QColor lamp2() { return w->form()->Status2Shape->brushColor(); }
    void viaEventLoop(const std::function<void()>& f) { ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), f)); }
    void setSend(const std::vector<uint8_t>& bytes)
    {
        w->Send().SendData().fill(0xEE);
        std::copy(bytes.begin(), bytes.end(), w->Send().SendData().begin());
        w->Send().SetSendCount(int(bytes.size()));
    }
    void whenDialogShows(std::function<void()> f) { WindowTest::WhenDialogShows(box, std::move(f)); }
    peer::Bytes lastRequest()
    {
        auto r = peer.requests();
        return r.empty() ? peer::Bytes {} : r.back();
    }

    QTemporaryDir home;
    peer::RegisterBank bank;
    peer::ScriptedPeer peer {[this](const peer::Bytes& r, peer::Connection& c) { bank(r, c); }};
    EthernetBox box;
    std::unique_ptr<MainWindow> w;
};

} // namespace

TEST_F(MBOverIPTest, SelectingWithAHostShowsTheModbusControls)
{
    auto* ui = w->form();
    EXPECT_EQ(ui->ConnectionPortName->text(), "127.0.0.1");
    EXPECT_EQ(ui->ConnectionPortName->EditLabel()->text(), "MB_IP Host:");
    EXPECT_EQ(ui->Status1Label->text(), "Answer");
    EXPECT_FALSE(ui->Status1Label->isHidden());
    EXPECT_FALSE(ui->Status1Shape->isHidden());
    EXPECT_EQ(ui->Status2Label->text(), "Response Received");
    EXPECT_TRUE(ui->Status2Label->isHidden());
    EXPECT_TRUE(ui->Status2Shape->isHidden());
    EXPECT_EQ(lamp1(), Green);
    EXPECT_EQ(lamp2(), Green);
    for (QWidget* c : std::initializer_list<QWidget*> {ui->editRegisterAlt, ui->editRegisterValue, ui->editRegisterSent,
                                                       ui->ComboBoxConversion, ui->CheckBoxChoice, ui->GroupAlt,
                                                       ui->editSlave, ui->ButtonRead, ui->ButtonWrite})
        EXPECT_FALSE(c->isHidden()) << c->objectName().toStdString();
    EXPECT_TRUE(ui->ButtonRead->isEnabled());
    EXPECT_TRUE(ui->ButtonWrite->isEnabled());
    EXPECT_EQ(ui->editSlave->toolTip(), "Slave Id, $FF or 255 for ANY");
    EXPECT_EQ(ui->editRegisterSent->toolTip(), "Send Start Register");
    EXPECT_EQ(ui->ComboBoxConversion->toolTip(), "Select Read Data Type");
    EXPECT_EQ(ui->editRegisterAlt->toolTip(), "");
    EXPECT_EQ(ui->CheckBoxChoice->text(), "Big Endian");
    EXPECT_EQ(ui->GroupAlt->title(), "Read/Write registers");
    // The section's defaults reached the shared edits.
    EXPECT_EQ(ui->editSlave->text(), "$ff");
    EXPECT_EQ(ui->editRegisterSent->text(), "$0001");
    EXPECT_EQ(ui->editRegisterAlt->text(), "$0200");
    EXPECT_EQ(ui->editRegisterValue->text(), "$0000");
    EXPECT_TRUE(ui->CheckBoxChoice->isChecked());
    EXPECT_EQ(kind().ModBusOverIPClient().UnitID, 255);
    EXPECT_EQ(kind().ModBusOverIPClient().Port, peer.port());
    EXPECT_EQ(peer.connections(), 0) << "connecting the kind opens no TCP connection";
}

// Read asks for one or two registers by the value format and shows the value
// in that format; the data bytes go out in wire order.
TEST_F(MBOverIPTest, ReadShowsTheValueInEachFormat)
{
    struct Case { int format; int quantity; const char* text; };
    const Case cases[] = {
        {ValueFormats::U16Hex, 1, "$C080"},        {ValueFormats::U16Dec, 1, "49280"},
        {ValueFormats::S16Dec, 1, "-16256"},       {ValueFormats::U32Hex, 2, "$C0801234"},
        {ValueFormats::U32Dec, 2, "3229618740"},   {ValueFormats::S32Dec, 2, "-1065348556"},
        {ValueFormats::F32Dec, 2, "-4.002222061"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        w->form()->ComboBoxConversion->setCurrentIndex(c.format);
        w->form()->editRegisterValue->setText("unchanged");
        ReadValue = {9, 9, 9, 9};
        ReceiveViewCheck::ClearInHexMode(*w);
        viaEventLoop([&] { w->form()->ButtonRead->click(); });
        ASSERT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join("; ").toStdString();
        const auto r = lastRequest();
        ASSERT_GE(r.size(), 12u);
        EXPECT_EQ(r[7], 3);
        EXPECT_EQ(peer::be16(r, 8), 0x1FF) << "register $0200 is wire address 511";
        EXPECT_EQ(peer::be16(r, 10), c.quantity);
        EXPECT_EQ(r[6], 0xFF) << "unit id from the slave field";
        EXPECT_EQ(w->form()->editRegisterValue->text(), c.text);
        const ReadValueBuffer expected = c.quantity == 1 ? ReadValueBuffer {0xC0, 0x80, 0, 0}
                                                         : ReadValueBuffer {0xC0, 0x80, 0x12, 0x34};
        EXPECT_EQ(ReadValue, expected);
        const QByteArray shown = c.quantity == 1 ? QByteArray("\xC0\x80", 2) : QByteArray("\xC0\x80\x12\x34", 4);
        EXPECT_EQ(ReceiveViewCheck::Shown(*w), ReceiveViewCheck::Expected(*w, shown));
        EXPECT_EQ(lamp1(), Green);
        EXPECT_EQ(lamp2(), Yellow);
    }
    EXPECT_TRUE(peer.waitClientClosed(7)) << "each read on a connection of its own";
}

// A list text typed by hand selects no format: the read asks for nothing and
// the value field keeps its text.
TEST_F(MBOverIPTest, ReadWithATypedFormatTextReadsNothing)
{
    auto* list = w->form()->ComboBoxConversion;
    list->setEditable(true);
    list->setCurrentIndex(ValueFormats::U32Hex);
    list->setEditText("typed");
    w->form()->editRegisterValue->setText("kept");
    viaEventLoop([&] { w->form()->ButtonRead->click(); });
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(w->form()->editRegisterValue->text(), "kept");
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// Write sends the value's low 16 bits; a value read in the hexadecimal
// format writes back unchanged.
TEST_F(MBOverIPTest, WriteChangesTheServersRegister)
{
    struct Case { const char* reg; const char* value; int address; uint16_t stored; };
    const Case cases[] = {
        {"1", "-1", 0, 0xFFFF},
        {"$0200", "$5678", 0x1FF, 0x5678},
        {"65536", "42", 0xFFFF, 42},
        {"10", "$00ff", 9, 0x00FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        w->form()->editRegisterAlt->setText(c.reg);
        w->form()->editRegisterValue->setText(c.value);
        viaEventLoop([&] { w->form()->ButtonWrite->click(); });
        std::lock_guard lock(bank.mutex);
        EXPECT_EQ(bank.regs[c.address], c.stored);
        EXPECT_EQ(lamp1(), Green);
    }
    // Read in hex, then write back: the register keeps its value.
    {
        std::lock_guard lock(bank.mutex);
        bank.regs[0x30] = 0xA5C3;
    }
    w->form()->editRegisterAlt->setText("$31");
    w->form()->ComboBoxConversion->setCurrentIndex(ValueFormats::U16Hex);
    viaEventLoop([&] { w->form()->ButtonRead->click(); });
    EXPECT_EQ(w->form()->editRegisterValue->text(), "$A5C3");
    w->form()->editRegisterAlt->setText("$32");
    viaEventLoop([&] { w->form()->ButtonWrite->click(); });
    std::lock_guard lock(bank.mutex);
    EXPECT_EQ(bank.regs[0x31], 0xA5C3);
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// Send writes the send buffer as registers, pairs swapped unless "Big Endian".
TEST_F(MBOverIPTest, SendWritesTheBufferAsRegisters)
{
    struct Case { std::vector<uint8_t> bytes; bool bigEndian; std::vector<uint16_t> regs; int byteCount; };
    const Case cases[] = {
        {{0x01, 0x02, 0x03}, true, {0x0102, 0x0300}, 3},
        {{0x01, 0x02, 0x03}, false, {0x0201, 0x0003}, 3},
        {{0x41, 0x42, 0x43, 0x44}, true, {0x4142, 0x4344}, 4},
        {std::vector<uint8_t>(240, 0x5A), true, std::vector<uint16_t>(120, 0x5A5A), 240},
    };
    w->form()->editRegisterSent->setText("$0010");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size() * 10 + c.bigEndian);
        w->form()->CheckBoxChoice->setChecked(c.bigEndian);
        setSend(c.bytes);
        viaEventLoop([&] { w->CurSendBuffer(w->form()->ButtonSend); });
        const auto r = lastRequest();
        ASSERT_GE(r.size(), 13u);
        EXPECT_EQ(r[7], 16);
        EXPECT_EQ(peer::be16(r, 8), 0x0F);
        EXPECT_EQ(peer::be16(r, 10), c.regs.size());
        EXPECT_EQ(r[12], c.byteCount) << "odd counts are announced as such";
        std::lock_guard lock(bank.mutex);
        for (std::size_t i = 0; i < c.regs.size(); ++i)
            EXPECT_EQ(bank.regs[0x0F + i], c.regs[i]) << i;
        EXPECT_EQ(lamp1(), Green);
        EXPECT_EQ(lamp2(), Yellow);
    }

    // Through the Send button: the active send text, encoded.
    w->form()->CheckBoxChoice->setChecked(true);
    w->Send().MemoPrimary()->setPlainText("ABC");
    viaEventLoop([&] { w->form()->ButtonSend->click(); });
    {
        const auto r = lastRequest();
        ASSERT_GE(r.size(), 17u);
        EXPECT_EQ(r[12], 3);
        EXPECT_EQ(peer::be16(r, 13), 0x4142);
        EXPECT_EQ(peer::be16(r, 15), 0x4300);
    }

    // An empty send text sends nothing and leaves the lamps alone.
    const auto before = peer.requests().size();
    w->ShowStatusByShapeColor(w->form()->Status1Shape, StatusRed);
    w->Send().MemoPrimary()->setPlainText("");
    viaEventLoop([&] { w->form()->ButtonSend->click(); });
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_EQ(lamp1(), Red);
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

// An exception answer or a refused connection show on the lamps or the
// dialog. (Fields that hold no number: modbus_fields_window_test.cpp.)
TEST_F(MBOverIPTest, FailuresShowOnTheLampsOrTheExceptionDialog)
{
    // A send text longer than one request carries is not cut: nothing is
    // written and the dialog says why.
    Recorders::Clear();
    w->form()->editRegisterSent->setText("1");
    setSend(std::vector<uint8_t>(241, 0x5A));
    viaEventLoop([&] { w->CurSendBuffer(w->form()->ButtonSend); });
    EXPECT_EQ(Recorders::Exceptions(),
              QStringList {"Cannot write 241 bytes in one request (at most 240); nothing was sent"});
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(lamp1(), Yellow);

    // Past the end of the device's registers: exception answer, red lamp.
    Recorders::Clear();
    w->form()->editRegisterAlt->setText("65536");
    w->form()->ComboBoxConversion->setCurrentIndex(ValueFormats::U32Hex);
    w->form()->editRegisterValue->setText("kept");
    viaEventLoop([&] { w->form()->ButtonRead->click(); });
    EXPECT_EQ(lamp1(), Red);
    EXPECT_EQ(w->form()->editRegisterValue->text(), "kept");
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());

    // Nobody listening: the network error reaches the dialog, lamps stay yellow.
    {
        peer::ScriptedPeer gone([](const peer::Bytes&, peer::Connection&) { });
        kind().MBIPPort = gone.port();
    }
    w->CurConnect(w.get());
    w->form()->editRegisterAlt->setText("1");
    w->form()->editRegisterValue->setText("1");
    viaEventLoop([&] { w->form()->ButtonWrite->click(); });
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].contains("refused")) << Recorders::Exceptions()[0].toStdString();
    EXPECT_EQ(lamp1(), Yellow);
}

// A host that drops packets holds the window no longer than the kind's
// connect time-out; the failure reaches the exception dialog as any failed
// connect does.
TEST_F(MBOverIPTest, ConnectToAHostThatNeverAnswersEndsWithinTheTimeOut)
{
    peer::UnansweredPort silent;
    ASSERT_TRUE(silent.full()) << "the listener's queue never filled";
    kind().MBIPPort = silent.port();
    w->CurConnect(w.get());
    Recorders::Clear();
    const auto start = std::chrono::steady_clock::now();
    viaEventLoop([&] { w->form()->ButtonRead->click(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].startsWith("Connection timed out")) << Recorders::Exceptions()[0].toStdString();
    EXPECT_EQ(lamp1(), Yellow);
    const std::chrono::milliseconds bound(MBOverIPConnection::ConnectTimeoutMs);
    EXPECT_GE(waited, bound - std::chrono::milliseconds(50));
    EXPECT_LT(waited, bound + std::chrono::seconds(5));
}

TEST_F(MBOverIPTest, SlaveFieldSetsTheUnitId)
{
    auto& client = kind().ModBusOverIPClient();
    struct Case { const char* text; int unit; };
    // A text that holds no slave number leaves the unit id as it was; the
    // next request refuses it with a message.
    const Case cases[] = {{"$FF", 255}, {"256", 255}, {"", 255}, {"zz", 255}, {"7", 7}, {"-1", 7}};
    for (const auto& c : cases) {
        w->form()->editSlave->setText(c.text);
        EXPECT_EQ(client.UnitID, c.unit) << c.text;
    }
    w->form()->editSlave->setText("9");
    w->form()->editRegisterValue->setText("1");
    viaEventLoop([&] { w->form()->ButtonWrite->click(); });
    EXPECT_EQ(lastRequest()[6], 9);

    // Connect does not: it shows the fields, so the slave can be mended.
    w->form()->editSlave->setText("");
    w->CurConnect(w.get());
    EXPECT_FALSE(w->form()->editSlave->isHidden());
    EXPECT_EQ(client.UnitID, 9);

    // Another kind's edits of the field leave the client alone.
    w->GenericMenuClick(menuItem("GenericMenu"));
    w->form()->editSlave->setText("12");
    EXPECT_EQ(client.UnitID, 9);
}

// The host/port dialog: OK stores host and port (low 16 bits) and connects
// again; Cancel keeps them; a bad port stores the host only.
TEST_F(MBOverIPTest, ConfigDialog)
{
    struct Case { const char* host; const char* port; bool ok; QString wantHost; int wantPort; bool raises; };
    const Case cases[] = {
        {"localhost", "70000", true, "localhost", 4464, false},
        {"10.0.0.9", "600", false, "localhost", 4464, false},
        {"127.0.0.1", "$1F6", true, "127.0.0.1", 502, false},
        {"host.example", "abc", true, "host.example", 502, true},
    };
    auto* bui = box.ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        Recorders::Clear();
        bool seen = false;
        whenDialogShows([&] {
            seen = true;
            EXPECT_EQ(box.windowTitle(), "Modbus over IP parameters");
            EXPECT_EQ(bui->LabelDefaultPort->text(), "Default: 502");
            EXPECT_EQ(bui->LEditAddress->labelText(), "Host IP");
            EXPECT_EQ(bui->LEditPort->labelText(), "Port");
            EXPECT_TRUE(bui->LEditSlave->isHidden());
            bui->LEditAddress->setText(c.host);
            bui->LEditPort->setText(c.port);
            (c.ok ? bui->OKBtn : bui->CancelBtn)->click();
        });
        viaEventLoop([&] { w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn); });
        EXPECT_TRUE(seen);
        EXPECT_EQ(kind().MBIPHost, c.wantHost);
        EXPECT_EQ(kind().MBIPPort, c.wantPort);
        EXPECT_EQ(Recorders::Exceptions().size(), c.raises ? 1 : 0);
        if (!c.raises) {
            EXPECT_EQ(w->form()->ConnectionPortName->text(), c.wantHost) << "connected again";
        }
    }
}

TEST_F(MBOverIPTest, SettingsSectionRoundTrip)
{
    w->form()->editSlave->setText("$11");
    w->form()->editRegisterSent->setText("$0005");
    w->form()->editRegisterAlt->setText("300");
    w->form()->editRegisterValue->setText("$BEEF");
    w->form()->CheckBoxChoice->setChecked(false);
    kind().MBIPPort = 1502;
    const QString path = Settings::SettingsFilePath(Settings::PrepareConfigDir());
    {
        IniFile ini(path);
        kind().SaveConfig(ini);
        ini.UpdateFile();
    }
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("MBOverIP", "Host", "-"), "127.0.0.1");
    EXPECT_EQ(ini.ReadInteger("MBOverIP", "Port", 0), 1502);
    EXPECT_EQ(ini.ReadString("MBOverIP", "Slave", "-"), "$11");
    EXPECT_EQ(ini.ReadString("MBOverIP", "RegSent", "-"), "$0005");
    EXPECT_EQ(ini.ReadString("MBOverIP", "RegAlt", "-"), "300");
    EXPECT_EQ(ini.ReadString("MBOverIP", "Value", "-"), "$BEEF");
    EXPECT_FALSE(ini.ReadBool("MBOverIP", "BigEndian", true));

    // Loading it again puts everything back; the slave reaches the client.
    w->form()->editSlave->setText("1");
    w->form()->CheckBoxChoice->setChecked(true);
    w->MBOverIPMenuClick(menuItem("MBOverIPMenu"));
    EXPECT_EQ(w->form()->editSlave->text(), "$11");
    EXPECT_EQ(kind().ModBusOverIPClient().UnitID, 0x11);
    EXPECT_EQ(kind().ModBusOverIPClient().Port, 1502);
    EXPECT_FALSE(w->form()->CheckBoxChoice->isChecked());

    // A section whose host is present but empty opens the dialog instead.
    writeSettings({{"Host", ""}});
    bool dialog = false;
    whenDialogShows([&] {
        dialog = true;
        box.ui->CancelBtn->click();
    });
    viaEventLoop([&] { w->MBOverIPMenuClick(menuItem("MBOverIPMenu")); });
    EXPECT_TRUE(dialog);
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "");
    EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), "MB_IP Host:");
    EXPECT_EQ(kind().MBIPHost, "");
}

// A device that takes the connection and never answers. While the exchange
// waits, the window's event loop runs (a timer ticks), and clicks and keys
// made meanwhile are dropped, not queued: the device sees one connection
// and one request, during the wait and after it. The test ends the wait by
// closing the device's side, which the read reports as a lost connection.
TEST_F(MBOverIPTest, AMuteDeviceLeavesTheWindowAliveAndDropsInputMeanwhile)
{
    const auto postClick = [](QWidget* target) {
        const QPointF at = QRectF(target->rect()).center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(target, new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                                 : Qt::NoButton,
                                                                Qt::NoModifier));
    };
    const auto postSpaceKey = [](QWidget* target) {
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(target, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, " "));
    };
    auto* ui = w->form();
    w->Send().MemoPrimary()->setPlainText("AB");

    // Outside an exchange the same posted events do click: a write, then a read.
    postClick(ui->ButtonWrite);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests().size() == 1 && !BlockingCall::Running(); }));
    postSpaceKey(ui->ButtonRead);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests().size() == 2 && !BlockingCall::Running(); }));
    EXPECT_EQ(peer.requests()[0][7], 6);
    EXPECT_EQ(peer.requests()[1][7], 3);

    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    const auto releasePeer = [&] {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    };
    peer::ScriptedPeer mute([&](const peer::Bytes&, peer::Connection& c) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        c.close();
    });
    // Before the peer goes (a failed assertion included): its handler must
    // not wait any more.
    struct AtEnd {
        std::function<void()> f;
        ~AtEnd() { f(); }
    } releaseAtEnd {releasePeer};
    kind().MBIPPort = mute.port();
    w->CurConnect(w.get());
    Recorders::Clear();

    // Ticks while the device holds the request: the first posts the input,
    // a later one (after the input was delivered) ends the wait.
    int ticksWhileWaiting = 0;
    bool inputPosted = false, inputDelivered = false;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap {};
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        if (!BlockingCall::Running() || mute.requests().size() != 1)
            return;
        ++ticksWhileWaiting;
        if (!inputPosted) {
            inputPosted = true;
            postClick(ui->ButtonRead);
            postClick(ui->ButtonWrite);
            postClick(ui->ButtonSend);
            postSpaceKey(ui->ButtonRead);
            // Posted after the input: runs once all of it was delivered.
            QMetaObject::invokeMethod(&ticker, [&] { inputDelivered = true; }, Qt::QueuedConnection);
        } else if (inputDelivered && ticksWhileWaiting >= 5) {
            releasePeer();
        }
    });
    ticker.start();
    viaEventLoop([&] { ui->ButtonRead->click(); });
    ticker.stop();
    RecordProperty("longest_gap_between_ticks_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));

    EXPECT_TRUE(inputDelivered);
    EXPECT_GE(ticksWhileWaiting, 5) << "the event loop ran while the device held the request";
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].contains("closed by peer")) << Recorders::Exceptions()[0].toStdString();
    EXPECT_EQ(lamp1(), Yellow);
    // Whatever was held back would run now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(BlockingCall::Running());
    EXPECT_EQ(mute.connections(), 1);
    EXPECT_EQ(mute.requests().size(), 1u);
    EXPECT_EQ(Recorders::Exceptions().size(), 1);
}
