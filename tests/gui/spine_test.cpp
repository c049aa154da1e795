// The main window's life cycle and the connection interface, through the
// real window on the offscreen platform.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "platform/HelpViewer.h"
#include "support/EventLoop.h"
#include "support/FakeKind.h"
#include "support/Recorders.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each test gets its own empty settings folder through XDG_CONFIG_HOME, clears the recorded
// exceptions and messages, and builds a window that is not shown. Tests then run the first
// activation either by calling FormActivate directly or by showing the window.
class SpineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        w = std::make_unique<MainWindow>();
    }
    // Puts a recording double in place of a kind (the real one may not be built yet).
    FakeKind* fake(int index, bool again = false, bool alt = false)
    {
        auto k = std::make_unique<FakeKind>(*w, index);
        k->again = again;
        k->alt = alt;
        k->connectsOnLoad = true;
        FakeKind* raw = k.get();
        // Ownership passes to the window, and the raw pointer is kept so the test can read the
        // double's counters and set its failure flags.
        w->ReplaceKind(index, std::move(k));
        return raw;
    }
    // Looks the action up by object name; findChild gives null when no action has that name.
    QAction* menuItem(const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
};

TEST_F(SpineTest, FirstStartSelectsGenericAndShowsTheVersion)
{
    // The expected title is built from the build's version macro.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("PeluxTerminal v" PELUX_PROJECT_VERSION));
    EXPECT_EQ(w->InterfaceIndex(), GenericKind);
    EXPECT_TRUE(menuItem("GenericMenu")->isChecked());
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "Generic");
    EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), "Generic Port:");
    EXPECT_TRUE(w->form()->ConnectionEnabled->isChecked());
    EXPECT_FALSE(w->timerConnectionStatus()->isActive()) << "the timer starts at the first activation";
    EXPECT_TRUE(w->firstActivate());

    // Calling FormActivate directly runs the first activation without showing the window.
    w->FormActivate(w.get());
    EXPECT_FALSE(w->firstActivate());
    EXPECT_TRUE(w->timerConnectionStatus()->isActive());
    EXPECT_EQ(w->timerConnectionStatus()->interval(), 1000);
    // The conversion list is filled at the first activation: seven formats, with the first one
    // selected.
    ASSERT_EQ(w->form()->ComboBoxConversion->count(), 7);
    EXPECT_EQ(w->form()->ComboBoxConversion->currentText(), "16bits-unsigned int in Hexa");
    EXPECT_EQ(w->InterfaceIndex(), GenericKind);
}

TEST_F(SpineTest, FirstActivationRunsOnceEvenWhenTheWindowIsActivatedAgain)
{
    w->show();
    // Showing the window leads to its activation, and the wait allows up to two seconds for
    // firstActivate to clear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->firstActivate(); }, 2000));
    w->FormActivate(w.get());   // e.g. after a dialog closed
    EXPECT_FALSE(w->firstActivate());
    // A selection that differs from the default would be reset if a later activation refilled the
    // list.
    w->form()->ComboBoxConversion->setCurrentIndex(4);
    w->FormActivate(w.get());
    // A real WindowActivate event is sent as well, and processEvents runs whatever that activation
    // posted.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(w.get(), &activate);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->form()->ComboBoxConversion->currentIndex(), 4) << "the format list was filled again";
}

// Swallows the window system's activations, as an X server without a window
// manager never sends one.
struct NoActivation : QObject {
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Returning true swallows both kinds of activation event before the window can see them.
        return e->type() == QEvent::WindowActivate || e->type() == QEvent::ActivationChange;
    }
};

TEST_F(SpineTest, FirstActivationRunsOnceShownEvenWithoutAnActivation)
{
    NoActivation filter;
    w->installEventFilter(&filter);
    FakeKind* serial = fake(SerialKind);
    // This stands in for a Serial interface read from the settings.
    w->Connections().SetInterfaceIndex(SerialKind);   // as the settings stored it
    w->show();
    // The first activation still runs, with only the show to start it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->firstActivate(); }, 2000));
    EXPECT_EQ(w->InterfaceIndex(), SerialKind);
    EXPECT_EQ(serial->loads, 1) << "the stored connection is restored once";
    EXPECT_TRUE(w->timerConnectionStatus()->isActive());
    EXPECT_EQ(w->form()->ComboBoxConversion->count(), 7);

    w->removeEventFilter(&filter);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(w.get(), &activate);
    QCoreApplication::processEvents();
    // Once the filter is removed, a real activation does not restore the connection a second time.
    EXPECT_EQ(serial->loads, 1) << "an activation coming later runs nothing again";
}

TEST_F(SpineTest, AFailingFirstActivationStepIsShownOnceAndTheOthersStillRun)
{
    FakeKind* serial = fake(SerialKind);
    // The double throws when it connects, so the restore step of the first activation fails.
    serial->throwOnConnect = true;
    w->Connections().SetInterfaceIndex(SerialKind);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->firstActivate(); }, 2000));
    // Each dialog the user closes activates the window again.
    for (int i = 0; i < 5; ++i) {
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(w.get(), &activate);
        // Whatever the activation posted has run.
        ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), [] {}));
    }
    // After five more activations there is still exactly one report, and it carries the text the
    // double throws.
    EXPECT_EQ(Recorders::Exceptions(), QStringList{"Could not open device /dev/none"});
    // The steps after the failed connect still ran: the timer started, the formats were filled and
    // Serial stayed the current kind.
    EXPECT_TRUE(w->timerConnectionStatus()->isActive());
    EXPECT_EQ(w->form()->ComboBoxConversion->currentText(), "16bits-unsigned int in Hexa");
    EXPECT_EQ(w->InterfaceIndex(), SerialKind);
}

TEST_F(SpineTest, EachKindOfTheTableHasItsItemUnderSelectAndTheItemSwitchesToIt)
{
    w->FormActivate(w.get());
    const auto kinds = ConnectionKinds();
    ASSERT_EQ(kinds.size(), 6u) << "Generic, Serial, Driver Spool, Modbus over serial, Modbus over IP, TCP/IP";
    std::vector<FakeKind*> fakes;
    // The doubles are pushed in table order and then indexed by kind number, so each kind's number
    // must equal its position in the table.
    for (const ConnectionKind& kind : kinds)
        fakes.push_back(fake(kind.number));
    const QList<QAction*> items = w->form()->MenuSelect->actions();
    for (const ConnectionKind& kind : kinds) {
        SCOPED_TRACE(kind.menuItem);
        QAction* item = menuItem(kind.menuItem);
        ASSERT_TRUE(item);
        // Each kind's item appears exactly once in the Select menu.
        EXPECT_EQ(items.count(item), 1);
        EXPECT_EQ(item->text(), QString::fromUtf8(kind.caption));
        // The icons are compared as 16-pixel images because QIcon has no equality test.
        EXPECT_EQ(item->icon().pixmap(16).toImage(), QIcon(QString::fromLatin1(kind.icon)).pixmap(16).toImage());
        EXPECT_TRUE(item->isCheckable());
        // Triggering the item switches kinds at once, and the new kind is loaded once.
        item->trigger();
        EXPECT_EQ(w->InterfaceIndex(), kind.number);
        EXPECT_EQ(w->Current(), fakes[std::size_t(kind.number)]);
        EXPECT_EQ(fakes[std::size_t(kind.number)]->loads, 1);
        EXPECT_TRUE(item->isChecked());
    }
    // The Select menu holds no item beyond the table's kinds.
    EXPECT_EQ(items.size(), qsizetype(kinds.size()));
}

TEST_F(SpineTest, TheTickUnderSelectNamesTheCurrentKindWhereverASwitchStops)
{
    w->FormActivate(w.get());
    FakeKind* serial = fake(SerialKind);
    FakeKind* tcp = fake(TcpIpKind);
    const struct {
        const char* clicked;
        bool serialDisconnectFails, tcpConnectFails;
        const char* current;
        int kind;
    } rows[] = {
        {"SerialMenu", false, false, "SerialMenu", SerialKind},
        {"TcpIpMenu", true, false, "SerialMenu", SerialKind},    // ends at the old kind's disconnect
        {"SerialMenu", true, false, "SerialMenu", SerialKind},   // the ticked item clicked again
        {"TcpIpMenu", false, true, "TcpIpMenu", TcpIpKind},      // ends at the new kind's connect
    };
    // The same two doubles serve every row, so each row starts from wherever the previous row left
    // the kind.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.clicked) + (row.serialDisconnectFails ? " after a failing disconnect" : "")
                     + (row.tcpConnectFails ? " with a failing connect" : ""));
        Recorders::Clear();
        serial->throwOnDisconnect = row.serialDisconnectFails;
        tcp->throwOnConnect = row.tcpConnectFails;
        // Through the event loop, as a menu click arrives.
        ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), [&] { menuItem(row.clicked)->trigger(); }));
        // An exception is reported only in the rows that set a failure, and then exactly once.
        EXPECT_EQ(Recorders::Exceptions().size(), row.serialDisconnectFails || row.tcpConnectFails ? 1 : 0);
        EXPECT_EQ(w->InterfaceIndex(), row.kind);
        for (const ConnectionKind& kind : ConnectionKinds()) {
            const char* item = kind.menuItem;
            // The tick and the icon go together: only the ticked item hides its icon, and every
            // other item shows its own.
            EXPECT_EQ(menuItem(item)->isChecked(), item == std::string(row.current)) << item;
            EXPECT_EQ(menuItem(item)->isIconVisibleInMenu(), item != std::string(row.current)) << item;
        }
    }
}

TEST_F(SpineTest, SwitchingConnectsAsOftenAsTheKindNeeds)
{
    w->FormActivate(w.get());
    FakeKind* serial = fake(SerialKind);
    FakeKind* spool = fake(DriverSpoolKind, /*again=*/true);

    w->SerialMenuClick(menuItem("SerialMenu"));
    EXPECT_EQ(w->InterfaceIndex(), SerialKind);
    // Reaching a count of 2 shows that switching to a new kind connects it twice: once while
    // clearing and once during the load.
    EXPECT_EQ(serial->connects, 2) << "clearing, then the load";
    EXPECT_EQ(serial->loads, 1);
    EXPECT_TRUE(menuItem("SerialMenu")->isChecked());
    EXPECT_FALSE(menuItem("SerialMenu")->isIconVisibleInMenu());
    EXPECT_FALSE(menuItem("GenericMenu")->isChecked());

    // The kind already selected: disconnected, then the whole switch again.
    w->SerialMenuClick(menuItem("SerialMenu"));
    EXPECT_EQ(serial->disconnects, 1);
    // Picking the kind that is already current disconnects it once and then connects it twice
    // more, for 4 in all.
    EXPECT_EQ(serial->connects, 4);

    // With the enable box unchecked, a switch checks it and connects once more.
    w->form()->ConnectionEnabled->setChecked(false);
    // Unchecking the enable box disconnects the current kind straight away and disables the client
    // panel.
    EXPECT_EQ(serial->disconnects, 2);
    EXPECT_FALSE(w->form()->PanelConnClient->isEnabled());
    w->DriverSpoolMenuClick(menuItem("DriverSpoolMenu"));
    // Switching away from Serial disconnects it once more, for 3 in all.
    EXPECT_EQ(serial->disconnects, 3);
    EXPECT_EQ(spool->connects, 4) << "box change, clearing, select again, load";
    EXPECT_TRUE(w->form()->ConnectionEnabled->isChecked());
    EXPECT_TRUE(w->form()->PanelConnClient->isEnabled());
    EXPECT_TRUE(menuItem("DriverSpoolMenu")->isChecked());
    EXPECT_FALSE(menuItem("SerialMenu")->isChecked());
}

TEST_F(SpineTest, EnableBoxAndTimerGoThroughTheSelectedKind)
{
    FakeKind* serial = fake(SerialKind);
    w->form()->ConnectionEnabled->setChecked(false);
    // Before the first activation, changes to the enable box reach no kind.
    EXPECT_EQ(serial->disconnects, 0) << "before the first activation the box runs nothing";
    w->form()->ConnectionEnabled->setChecked(true);

    w->FormActivate(w.get());
    w->SerialMenuClick(w.get());
    // The connect count is taken after the switch so the check below counts only the box's own
    // reconnect.
    const int connects = serial->connects;
    w->form()->ConnectionEnabled->setChecked(false);
    EXPECT_EQ(serial->disconnects, 1);
    EXPECT_EQ(w->InterfaceIndex(), SerialKind) << "the box does not change the kind";
    // The timer slot is called directly, and it asks the kind for its status even while the box is
    // unchecked.
    w->TimerConnectionStatusTimer(w->timerConnectionStatus());
    EXPECT_EQ(serial->status, 1) << "the timer ticks whatever the box says";
    w->form()->ConnectionEnabled->setChecked(true);
    EXPECT_EQ(serial->connects, connects + 1);
    EXPECT_TRUE(w->form()->PanelConnClient->isEnabled());
    // The configuration button is forwarded to the current kind's own configuration.
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    EXPECT_EQ(serial->config, 1);
}

TEST_F(SpineTest, ReadAndWriteOnlyForKindsWithAnAlternateSend)
{
    w->FormActivate(w.get());
    FakeKind* modbus = fake(MBOverSerialKind, false, /*alt=*/true);
    fake(TcpIpKind);
    w->MBOverSerialMenuClick(w.get());
    // The Modbus kind's own connect shows its controls; the framework only hides.
    w->form()->ButtonRead->setEnabled(true);
    w->form()->ButtonRead->show();
    w->show();
    // A real mouse click needs the window to be shown; it reaches the kind's alternate send with
    // the Read button as sender.
    QTest::mouseClick(w->form()->ButtonRead, Qt::LeftButton);
    ASSERT_EQ(modbus->altSenders.size(), 1u);
    EXPECT_EQ(modbus->altSenders[0], w->form()->ButtonRead);
    w->ButtonWriteClick(w->form()->ButtonWrite);
    EXPECT_EQ(modbus->altSenders.back(), w->form()->ButtonWrite);

    // Switching to a kind with no alternate send hides the Modbus controls, disables Read and
    // clears the group title.
    w->TcpIpMenuClick(w.get());
    for (QWidget* hidden : {static_cast<QWidget*>(w->form()->ButtonRead), static_cast<QWidget*>(w->form()->ButtonWrite),
                            static_cast<QWidget*>(w->form()->GroupAlt), static_cast<QWidget*>(w->form()->editSlave),
                            static_cast<QWidget*>(w->form()->editRegisterSent), static_cast<QWidget*>(w->form()->CheckBoxChoice),
                            static_cast<QWidget*>(w->form()->Status1Shape), static_cast<QWidget*>(w->form()->Status2Label)})
        EXPECT_TRUE(hidden->isHidden()) << qPrintable(hidden->objectName());
    EXPECT_FALSE(w->form()->ButtonRead->isEnabled());
    EXPECT_TRUE(w->form()->GroupAlt->title().isEmpty());
    w->ButtonReadClick(w->form()->ButtonRead);   // an empty slot does nothing
    // The Read click after the switch is not forwarded to the Modbus double, so it still holds
    // only its two senders.
    EXPECT_EQ(modbus->altSenders.size(), 2u);
}

TEST_F(SpineTest, GenericKindShowsItsBarAndConfigMessage)
{
    w->FormActivate(w.get());
    fake(SerialKind);
    w->SerialMenuClick(w.get());
    // The port name is changed here so the check below shows that switching to Generic resets it.
    w->form()->ConnectionPortName->setText("ttyUSB0");
    w->GenericMenuClick(menuItem("GenericMenu"));
    EXPECT_EQ(w->form()->ConnectionPortName->text(), "Generic");
    EXPECT_EQ(w->form()->Status1Label->text(), "None");
    EXPECT_TRUE(w->form()->Status1Label->isHidden());
    EXPECT_TRUE(w->form()->Status2Shape->isHidden());
    EXPECT_TRUE(w->form()->ButtonSend->isEnabled());
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    // Generic's configuration shows a fixed message and does not open a dialog.
    EXPECT_EQ(Recorders::Messages(), QStringList{"Generic Config"});
}

TEST_F(SpineTest, ReceiveViewTakesTypingButNoEnter)
{
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QPlainTextEdit* memo = w->form()->ReceiveMemo;
    memo->setPlainText(QStringLiteral("abc"));
    memo->moveCursor(QTextCursor::End);
    memo->setFocus();
    // Return and Enter are swallowed, and only the x is added to the text.
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Enter);
    QTest::keyClick(memo, Qt::Key_X);
    EXPECT_EQ(memo->toPlainText(), "abcx");
}

TEST_F(SpineTest, LampColours)
{
    auto* lamp = w->form()->Status1Shape;
    const struct { std::uint8_t state; QColor colour; } table[] = {
        {StatusRed, QColor(255, 0, 0)}, {StatusGreen, QColor(0, 255, 0)}, {StatusYellow, QColor(255, 255, 0)},
    };
    for (const auto& row : table) {
        w->ShowStatusByShapeColor(lamp, row.state);
        EXPECT_EQ(lamp->brushColor(), row.colour) << int(row.state);
    }
    // An unknown state leaves the last colour set, which is yellow.
    w->ShowStatusByShapeColor(lamp, 7);
    EXPECT_EQ(lamp->brushColor(), QColor(255, 255, 0)) << "an unknown state keeps the colour";

    // A control that is not a lamp: nothing changes, neither its look nor a lamp.
    QLabel* label = w->form()->Status1Label;
    label->setText(QStringLiteral("CTS"));
    label->show();
    w->show();
    // grab needs an exposed window to paint the label.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QImage before = label->grab().toImage();
    const QPalette palette = label->palette();
    const QString style = label->styleSheet();
    const QColor otherLamp = w->form()->Status2Shape->brushColor();
    // Given a label, the colour call changes nothing: not the label's palette, its style sheet or
    // its pixels, and neither lamp.
    w->ShowStatusByShapeColor(label, StatusRed);
    EXPECT_EQ(label->palette(), palette);
    EXPECT_EQ(label->styleSheet(), style);
    EXPECT_EQ(label->grab().toImage(), before);
    EXPECT_EQ(lamp->brushColor(), QColor(255, 255, 0));
    EXPECT_EQ(w->form()->Status2Shape->brushColor(), otherLamp);
}

TEST_F(SpineTest, QuitAndCloseBoxDisconnectOnce)
{
    FakeKind* serial = fake(SerialKind);
    w->FormActivate(w.get());
    w->SerialMenuClick(w.get());
    w->show();
    w->MenuExitClick(menuItem("MenuExit"));
    EXPECT_EQ(serial->disconnects, 1);
    // After the Exit menu has disconnected, the later close does not disconnect again.
    w->close();
    EXPECT_EQ(serial->disconnects, 1);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(SpineTest, AFailingConnectReachesTheExceptionDialogAndEndsTheSwitch)
{
    w->FormActivate(w.get());
    FakeKind* serial = fake(SerialKind);
    serial->throwOnConnect = true;
    // Through the event loop, as a menu click arrives.
    ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), [&] { menuItem("SerialMenu")->trigger(); }));
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_EQ(Recorders::Exceptions()[0], "Could not open device /dev/none");
    EXPECT_EQ(w->InterfaceIndex(), SerialKind);
    // A failed connect ends the switch before the load, yet Serial stays current and ticked.
    EXPECT_EQ(serial->loads, 0) << "the load does not run after a failed connect";
    EXPECT_TRUE(menuItem("SerialMenu")->isChecked()) << "the tick names the kind that is current";
}

TEST_F(SpineTest, F1OpensTheHelpPageOfTheNearestControl)
{
    QTemporaryDir pages;
    QDir(pages.path()).mkdir("html");
    QFile page(pages.filePath("html/view_receive.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // The temporary html folder holds only view_receive.html, so the F1 lookup has exactly one
    // page to find.
    HelpViewer::Setup(pages.filePath("html"), "HTML/");
    QStringList opened;
    // The opener records each path instead of opening it, and returns true.
    HelpViewer::SetOpener([&](const QString& path) { opened << path; return true; });

    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->form()->ReceiveMemo->setFocus();
    QTest::keyClick(w->form()->ReceiveMemo, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1);
    // The path handed to the opener is in its cleaned form.
    EXPECT_EQ(opened[0], QDir::cleanPath(pages.filePath("html/view_receive.html")));

    // A keyword whose page is missing gives a message, not a crash.
    HelpViewer::ShowKeyword("html/connection.html");
    // The missing page never reaches the opener; a message naming it is recorded instead.
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(Recorders::Messages().size(), 1);
    EXPECT_TRUE(Recorders::Messages()[0].contains("connection.html"));
    // The real opener is put back so later tests do not record into this test's list.
    HelpViewer::SetOpener({});
}

} // namespace
