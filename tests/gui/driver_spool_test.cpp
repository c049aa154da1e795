// The Driver Spool kind: its printer dialog, and the kind through the real
// window against a private print server.
#include "connections/DriverSpoolConnection.h"

#include "core/IniFile.h"
#include "window/MainWindow.h"
#include "core/Settings.h"
#include "window/MemoPelux.h"
#include "platform/PrintSpooler.h"
#include "support/CupsServer.h"
#include "support/EventLoop.h"
#include "support/Recorders.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The title that every job from this kind carries in the print server.
const QString kJobName = QStringLiteral("PeluxTerminal RawData");

TEST(PrinterDialogLayoutTest, DialogUnitsFollowTheAverageCharacter)
{
    // Dialog units round to the nearest pixel, halves away from zero.
    const struct
    {
        QSize averageChar;
        int clientWidth, labelLeft, labelTop, maxWidth, buttonWidth, buttonHeight, okLeft, cancelLeft;
    } cases[] = {
        {{7, 16}, 315, 14, 16, 287, 88, 28, 67, 161},
        {{6, 13}, 270, 12, 13, 246, 75, 23, 57, 138},
        {{5, 12}, 225, 10, 12, 205, 63, 21, 48, 115},
    };
    // Each row gives the expected layout for one average character size in pixels; for example,
    // 7x16 gives a client width of 315 with the label at 14,16.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.averageChar.width() << "x" << c.averageChar.height());
        const PrinterDialogGeometry g = PrinterDialogLayout(c.averageChar);
        EXPECT_EQ(g.ClientWidth, c.clientWidth);
        EXPECT_EQ(g.LabelLeft, c.labelLeft);
        EXPECT_EQ(g.LabelTop, c.labelTop);
        EXPECT_EQ(g.LabelMaxWidth, c.maxWidth);
        EXPECT_EQ(g.ComboLeft, c.labelLeft);
        EXPECT_EQ(g.ComboWidth, c.maxWidth);
        EXPECT_EQ(g.ButtonWidth, c.buttonWidth);
        EXPECT_EQ(g.ButtonHeight, c.buttonHeight);
        EXPECT_EQ(g.OkLeft, c.okLeft);
        EXPECT_EQ(g.CancelLeft, c.cancelLeft);
    }
    // Below the label 5 pixels, below the combo box 15, below the buttons 13.
    PrinterDialogGeometry g = PrinterDialogLayout({7, 16});
    // Stack places the parts from the real label and combo heights. With 17 and 22 the combo top
    // is 16+17+5=38, the button top is 38+22+15=75, and the client height is 75+28+13=116.
    g.Stack(17, 22);
    EXPECT_EQ(g.ComboTop, 16 + 17 + 5);
    EXPECT_EQ(g.ButtonTop, 38 + 22 + 15);
    EXPECT_EQ(g.ClientHeight, 75 + 28 + 13);
}

// Pointers to the parts of a built printer dialog, found by type and by button text.
struct DialogParts
{
    QLabel* label;
    QComboBox* combo;
    QPushButton* ok;
    QPushButton* cancel;
};

DialogParts partsOf(QDialog& d)
{
    const auto buttons = d.findChildren<QPushButton*>();
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    // Every button not captioned OK is taken as Cancel. With more than one such button, the last
    // one found wins.
    for (QPushButton* b : buttons)
        (b->text() == QStringLiteral("OK") ? ok : cancel) = b;
    // findChild returns the first label and combo box it finds, or null if there is none. Callers
    // check for null before using them.
    return {d.findChild<QLabel*>(), d.findChild<QComboBox*>(), ok, cancel};
}

TEST(PrinterDialogTest, BuiltDialogPlacesItsPartsAndPreselectsTheStoredPrinter)
{
    const QStringList printers = {QStringLiteral("alpha"), QStringLiteral("beta")};
    const struct
    {
        QStringList printers;
        QString current;
        int selected;
    } cases[] = {
        {printers, QStringLiteral("beta"), 1},
        {printers, QStringLiteral("BETA"), 1},  // queue names ignore letter case
        {printers, QStringLiteral("gone"), -1}, // no longer installed: nothing chosen
        {printers, QString(), -1},
        {{}, QStringLiteral("beta"), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.toStdString());
        // The cases cover an exact match, a match in other letter case, a name missing from the
        // list, no name and an empty list. Only the first two preselect an entry.
        const auto dialog = BuildPrinterDialog(QStringLiteral("Driver Spool"),
                                               QStringLiteral("Select Driver to use"), c.printers,
                                               c.current);
        const DialogParts p = partsOf(*dialog);
        ASSERT_TRUE(p.label && p.combo && p.ok && p.cancel);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Driver Spool"));
        EXPECT_EQ(p.label->text(), QStringLiteral("Select Driver to use"));
        EXPECT_EQ(p.combo->count(), c.printers.size());
        EXPECT_FALSE(p.combo->isEditable());
        EXPECT_EQ(p.combo->currentIndex(), c.selected);
        EXPECT_TRUE(p.ok->isDefault());

        // The expected geometry is rebuilt from the dialog's own font, so the test holds whatever
        // font the machine provides.
        PrinterDialogGeometry g = PrinterDialogLayout(AverageCharSize(dialog->font()));
        g.Stack(p.label->height(), p.combo->height());
        EXPECT_EQ(p.label->pos(), QPoint(g.LabelLeft, g.LabelTop));
        EXPECT_LE(p.label->width(), g.LabelMaxWidth);
        EXPECT_EQ(p.combo->geometry(), QRect(g.ComboLeft, g.ComboTop, g.ComboWidth, p.combo->height()));
        EXPECT_EQ(p.ok->geometry(), QRect(g.OkLeft, g.ButtonTop, g.ButtonWidth, g.ButtonHeight));
        EXPECT_EQ(p.cancel->geometry(), QRect(g.CancelLeft, g.ButtonTop, g.ButtonWidth, g.ButtonHeight));
        EXPECT_EQ(dialog->size(), QSize(g.ClientWidth, g.ClientHeight));
    }
}

TEST(PrinterDialogTest, LongPromptWrapsWithinTheMaximumWidth)
{
    const QString prompt = QStringLiteral("Select the printer queue that the terminal hands "
                                          "every send to, byte for byte, as one raw job");
    const auto dialog = BuildPrinterDialog(QStringLiteral("Driver Spool"), prompt, {}, {});
    const DialogParts p = partsOf(*dialog);
    const PrinterDialogGeometry g = PrinterDialogLayout(AverageCharSize(dialog->font()));
    EXPECT_EQ(p.label->width(), g.LabelMaxWidth);
    // A height above two lines minus one pixel means the prompt took at least two lines.
    EXPECT_GT(p.label->height(), 2 * p.label->fontMetrics().height() - 1) << "the prompt did not wrap";
    // The combo box must start at least 5 pixels below the bottom edge of the wrapped label.
    EXPECT_GE(p.combo->y(), p.label->geometry().bottom() + 1 + 5) << "the combo box covers the prompt";
}

// Runs `act` on the modal dialog as soon as one is shown.
void onModalDialog(std::function<void(QDialog&)> act)
{
    // Polled every 5 ms because the dialog only appears inside the modal loop the caller enters
    // next. The timer stops and schedules its own deletion before acting, so act runs once.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*d);
        }
    });
    timer->start();
}

class DriverSpoolWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cups.Started()) << cups.ErrorText().toStdString();
        ASSERT_TRUE(home.isValid());
        // Points the window's settings at a fresh temporary folder; openWindow checks that the
        // window really uses it.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        Recorders::Clear();
        ASSERT_TRUE(cups.AddQueue(QStringLiteral("raw"))) << cups.ErrorText().toStdString();
        ASSERT_TRUE(cups.AddQueue(QStringLiteral("second")));
        openWindow();
    }

    void openWindow()
    {
        w = std::make_unique<MainWindow>();
        // The config folder must lie inside the temporary home, so the test never writes settings
        // anywhere else.
        ASSERT_TRUE(w->configDir().startsWith(home.path())) << w->configDir().toStdString();
        // The first activation comes as it does for the user: the window is
        // shown and activated.
        w->show();
        w->activateWindow();
        // firstActivate turns false once the window has handled its first activation; the wait
        // gives up after 5 seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !w->firstActivate(); }, 5000));
    }

    // A new IniFile on each call, so every read sees what the window has written since the last
    // one.
    IniFile settings() const { return IniFile(Settings::SettingsFilePath(w->configDir())); }

    // Stores the printer name in the settings file, as a former run left it.
    void storeDevice(const QString& device)
    {
        IniFile ini = settings();
        ini.WriteString(QStringLiteral("DriverSpool"), QStringLiteral("Device"), device);
        ini.UpdateFile();
    }

    // The window holds one kind per index. This cast is only right because the index is
    // DriverSpoolKind.
    DriverSpoolConnection& kind() { return static_cast<DriverSpoolConnection&>(w->Kind(DriverSpoolKind)); }

    // Through the event loop, as a menu click arrives.
    void selectDriverSpool()
    {
        ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), [this] {
            w->findChild<QAction*>(QStringLiteral("DriverSpoolMenu"))->trigger();
        }));
    }

    void send(const QByteArray& bytes)
    {
        // The bytes go straight into the send buffer together with the count, bypassing the send
        // text, so binary data is sent exactly as given.
        std::copy(bytes.begin(), bytes.end(), w->Send().SendData().begin());
        w->Send().SetSendCount(int(bytes.size()));
        // The Send button is passed as the sender, just as a click passes it.
        w->CurSendBuffer(w->form()->ButtonSend);
    }


    CupsServer cups;
    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
};

TEST_F(DriverSpoolWindowTest, StoredPrinterIsShownAndSendPrintsTheBytes)
{
    storeDevice(QStringLiteral("raw"));
    selectDriverSpool();
    ASSERT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join('\n').toStdString();
    EXPECT_EQ(w->InterfaceIndex(), DriverSpoolKind);
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("DriverSpoolMenu"))->isChecked());
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("raw"));
    EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), QStringLiteral("Driver Spool:"));
    for (QWidget* hidden : {static_cast<QWidget*>(w->form()->Status1Shape), static_cast<QWidget*>(w->form()->Status2Shape),
                            static_cast<QWidget*>(w->form()->ButtonRead), static_cast<QWidget*>(w->form()->ButtonWrite)})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();

    // Typed in the send text and sent with the Send button.
    w->Send().MemoPrimary()->setPlainText(QStringLiteral("\\$1B@A\\r\\n"));
    QTest::mouseClick(w->form()->ButtonSend, Qt::LeftButton);
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    EXPECT_EQ(cups.Printed(QStringLiteral("raw")), QByteArray::fromHex("1b40410d0a"));
    auto jobs = cups.Jobs(QStringLiteral("raw"));
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].title, kJobName);
    // The job uses the raw format, so the server passes the bytes on without filtering.
    EXPECT_EQ(jobs[0].format, QStringLiteral("application/vnd.cups-raw"));

    // Unchecking the enable box stops nothing: the next send prints as well.
    w->form()->ConnectionEnabled->setChecked(false);
    send("again");
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    EXPECT_EQ(cups.Printed(QStringLiteral("raw")), QByteArray("again"));

    // An empty send still makes a job, with nothing for the printer.
    w->Send().MemoPrimary()->setPlainText(QString());
    QTest::mouseClick(w->form()->ButtonSend, Qt::LeftButton);
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    jobs = cups.Jobs(QStringLiteral("raw"));
    // Three jobs by now: the first send, "again", and this empty one, which has a size of 0 KB.
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[2].title, kJobName);
    EXPECT_EQ(jobs[2].sizeKB, 0);
    EXPECT_TRUE(Recorders::Messages().isEmpty());
}

TEST_F(DriverSpoolWindowTest, SendToAPrinterThatIsGoneWarnsAndMakesNoJob)
{
    storeDevice(QStringLiteral("second"));
    selectDriverSpool();
    ASSERT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("second"));
    // The queue disappears after the kind has taken it, so only the send can discover that it is
    // missing.
    ASSERT_TRUE(cups.RemoveQueue(QStringLiteral("second")));

    send("lost");
    ASSERT_EQ(Recorders::Messages().size(), 1);
    EXPECT_EQ(Recorders::Messages()[0], QStringLiteral("Driver Spool\nPrinter \u00absecond\u00bb not found."));
    EXPECT_TRUE(cups.Jobs(QString()).isEmpty());
    // The warning leaves the name on the bar as it was chosen.
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("second"));
}

TEST_F(DriverSpoolWindowTest, StoredPrinterNotInstalledWhileOthersAreRaisesTheError)
{
    // A different text is put on the bar first, to show whether the failed load replaces it.
    w->form()->ConnectionPortName->setText(QStringLiteral("before"));
    storeDevice(QStringLiteral("gone"));
    selectDriverSpool();
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_EQ(Recorders::Exceptions()[0], QStringLiteral("Printer \u00abgone\u00bb is not installed."));
    // The kind keeps the stored name even though loading it raised an error.
    EXPECT_EQ(kind().DriverSpoolDevice, QStringLiteral("gone"));
    // The connects of the selection ran before the load: they showed the
    // name the kind held then, which the failed load does not replace.
    EXPECT_NE(w->form()->ConnectionPortName->text(), QStringLiteral("gone"));

    // With no printer installed at all the stored name is taken unchecked.
    ASSERT_TRUE(cups.RemoveQueue(QStringLiteral("raw")));
    ASSERT_TRUE(cups.RemoveQueue(QStringLiteral("second")));
    Recorders::Clear();
    selectDriverSpool();
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("gone"));
}

TEST_F(DriverSpoolWindowTest, StoredQueueThatIsGoneIsReportedOnceAtStartAndTheRestComesUp)
{
    {
        IniFile ini = settings();
        // The settings name Driver Spool as the interface to restore, together with a queue the
        // server does not have.
        ini.WriteInteger(QStringLiteral("Connection"), QStringLiteral("Interface"), DriverSpoolKind);
        ini.WriteString(QStringLiteral("DriverSpool"), QStringLiteral("Device"), QStringLiteral("gone"));
        ini.UpdateFile();
    }
    // The next start, shown as the program shows it.
    w = std::make_unique<MainWindow>();
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->firstActivate(); }, 5000));
    // Every dialog the user closes activates the window again.
    for (int i = 0; i < 5; ++i) {
        // Five further activations must not report the missing queue again.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(w.get(), &activate);
        // Whatever the activation posted has run.
        ASSERT_TRUE(WindowTest::ViaEventLoop(w.get(), [] {}));
    }
    // Exactly one exception for the start and all the activations after it.
    EXPECT_EQ(Recorders::Exceptions(), QStringList{QStringLiteral("Printer \u00abgone\u00bb is not installed.")});
    EXPECT_EQ(w->InterfaceIndex(), DriverSpoolKind);
    // The rest of the start still ran: the status timer is active and the conversion box is
    // filled.
    EXPECT_TRUE(w->timerConnectionStatus()->isActive());
    EXPECT_EQ(w->form()->ComboBoxConversion->count(), 7);

    // Choosing a queue that exists mends it.
    onModalDialog([](QDialog& d) {
        partsOf(d).combo->setCurrentIndex(partsOf(d).combo->findText(QStringLiteral("raw")));
        QTest::mouseClick(partsOf(d).ok, Qt::LeftButton);
    });
    // The handler set above acts on the dialog while this call waits in its modal loop.
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    send("found");
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    EXPECT_EQ(cups.Printed(QStringLiteral("raw")), QByteArray("found"));
    // Mending the choice adds no further exception.
    EXPECT_EQ(Recorders::Exceptions().size(), 1);
}

TEST_F(DriverSpoolWindowTest, NoStoredPrinterOpensTheDialogAndOkStoresTheChoice)
{
    // The handler is queued before the selection, because the empty section opens the dialog
    // during it.
    onModalDialog([](QDialog& d) {
        const DialogParts p = partsOf(d);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Driver Spool"));
        EXPECT_EQ(p.label->text(), QStringLiteral("Select Driver to use"));
        QStringList names;
        for (int i = 0; i < p.combo->count(); ++i)
            names << p.combo->itemText(i);
        // Sorted so that the comparison does not depend on the order in which queues are listed.
        names.sort();
        EXPECT_EQ(names, QStringList({QStringLiteral("raw"), QStringLiteral("second")}));
        // Nothing is stored, so nothing is preselected.
        EXPECT_EQ(p.combo->currentIndex(), -1);
        p.combo->setCurrentIndex(p.combo->findText(QStringLiteral("second")));
        QTest::mouseClick(p.ok, Qt::LeftButton);
    });
    selectDriverSpool();
    EXPECT_EQ(kind().DriverSpoolDevice, QStringLiteral("second"));
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("second"));

    send("chosen");
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("second")));
    EXPECT_EQ(cups.Printed(QStringLiteral("second")), QByteArray("chosen"));

    // Closing saves the choice; the next start restores the kind with it.
    w->close();
    // Closing wrote both the chosen device and the interface index.
    EXPECT_EQ(settings().ReadString(QStringLiteral("DriverSpool"), QStringLiteral("Device"), QString()),
              QStringLiteral("second"));
    EXPECT_EQ(settings().ReadInteger(QStringLiteral("Connection"), QStringLiteral("Interface"), -1),
              DriverSpoolKind);
    // A new window over the same temporary home reads both values back.
    openWindow();
    EXPECT_EQ(w->InterfaceIndex(), DriverSpoolKind);
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("second"));
    EXPECT_EQ(w->form()->ConnectionPortName->EditLabel()->text(), QStringLiteral("Driver Spool:"));
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

TEST_F(DriverSpoolWindowTest, DialogLeftWithoutOkChangesNothingAndOkWithoutChoiceEmptiesTheName)
{
    storeDevice(QStringLiteral("raw"));
    selectDriverSpool();
    ASSERT_EQ(kind().DriverSpoolDevice, QStringLiteral("raw"));

    // Cancel, Escape and closing the window each leave the dialog. A different queue is picked
    // first, so any leak of that selection would show.
    const std::function<void(QDialog&)> leave[] = {
        [](QDialog& d) { QTest::mouseClick(partsOf(d).cancel, Qt::LeftButton); },
        [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](QDialog& d) { d.close(); },
    };
    for (const auto& how : leave) {
        onModalDialog([how](QDialog& d) {
            partsOf(d).combo->setCurrentIndex(partsOf(d).combo->findText(QStringLiteral("second")));
            how(d);
        });
        w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
        EXPECT_EQ(kind().DriverSpoolDevice, QStringLiteral("raw"));
        EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("raw"));
    }

    // The stored queue is removed: nothing is preselected, and OK without a
    // choice empties the name and the bar.
    ASSERT_TRUE(cups.RemoveQueue(QStringLiteral("raw")));
    onModalDialog([](QDialog& d) {
        EXPECT_EQ(partsOf(d).combo->currentIndex(), -1);
        // Return presses the default OK button while the combo is still at -1.
        QTest::keyClick(&d, Qt::Key_Return);
    });
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    EXPECT_EQ(kind().DriverSpoolDevice, QString());
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QString());

    // The empty name reaches no default queue: the send warns instead.
    send("nowhere");
    ASSERT_EQ(Recorders::Messages().size(), 1);
    EXPECT_EQ(Recorders::Messages()[0], QStringLiteral("Driver Spool\nPrinter \u00ab\u00bb not found."));
    EXPECT_TRUE(cups.Jobs(QString()).isEmpty());
}

// No print service at all: a private scheduler that had a queue and has
// stopped. Nothing can be listed or printed, and the user is told that the
// service is down, never that some printer is missing.
TEST(DriverSpoolWithoutPrintService, SendAndConfigSayTheServiceCannotBeReached)
{
    // The server runs only inside this block, but its socket path outlives it, so the client ends
    // up pointed at a socket that nothing serves.
    QByteArray socket;
    {
        CupsServer cups;
        ASSERT_TRUE(cups.Started()) << cups.ErrorText().toStdString();
        ASSERT_TRUE(cups.AddQueue(QStringLiteral("raw")));
        socket = cups.SocketPath().toUtf8();
    }
    // The dead socket is set both in the environment and in the CUPS client library, so every
    // lookup in this process goes there.
    qputenv("CUPS_SERVER", socket);
    cupsSetServer(socket.constData());
    // Its destructor restores the default server on every exit, including a failed ASSERT, so
    // later tests reach their own servers.
    struct Restore {
        ~Restore()
        {
            cupsSetServer(nullptr);
            qunsetenv("CUPS_SERVER");
        }
    } restore;
    // Precondition: the service must be down, or nothing below is tested.
    ASSERT_FALSE(PrintSpooler::ServiceReachable());

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    Recorders::Clear();
    auto w = std::make_unique<MainWindow>();
    // The window is activated directly instead of being shown.
    w->FormActivate(w.get());
    {
        IniFile ini(Settings::SettingsFilePath(w->configDir()));
        ini.WriteString(QStringLiteral("DriverSpool"), QStringLiteral("Device"), QStringLiteral("raw"));
        ini.UpdateFile();
    }
    // Selecting the kind with the service down raises nothing and shows the stored name without
    // checking it.
    w->DriverSpoolMenuClick(w.get());
    ASSERT_TRUE(Recorders::Exceptions().isEmpty()) << Recorders::Exceptions().join('\n').toStdString();
    EXPECT_EQ(w->form()->ConnectionPortName->text(), QStringLiteral("raw"));
    // The single message expected for the send, the configuration and the empty name alike. It
    // carries the socket path.
    const QString down = QStringLiteral("Driver Spool\nThe print service \u00ab") + QString::fromUtf8(socket) +
                         QStringLiteral("\u00bb cannot be reached: no printer can be listed or used.");

    // Send with the stored queue.
    std::copy_n("ab", 2, w->Send().SendData().begin());
    w->Send().SetSendCount(2);
    // CurSendBuffer returns false when the send fails.
    EXPECT_FALSE(w->CurSendBuffer(w->form()->ButtonSend));
    EXPECT_EQ(Recorders::Messages(), QStringList{down});

    // Config: no empty list to choose from; the stored name stays.
    Recorders::Clear();
    bool dialogShown = false;
    // A zero-delay timer fires inside a modal loop if one starts, rejects the dialog and records
    // that it was shown; the test expects no dialog to open.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            d->reject();
        }
    });
    w->MenuConnectionConfigClick(w->form()->ConnectionConfigBtn);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(Recorders::Messages(), QStringList{down});
    EXPECT_EQ(static_cast<DriverSpoolConnection&>(w->Kind(DriverSpoolKind)).DriverSpoolDevice, QStringLiteral("raw"));

    // An empty name says the same: the service is what is missing.
    static_cast<DriverSpoolConnection&>(w->Kind(DriverSpoolKind)).DriverSpoolDevice.clear();
    Recorders::Clear();
    EXPECT_FALSE(w->CurSendBuffer(w->form()->ButtonSend));
    EXPECT_EQ(Recorders::Messages(), QStringList{down});
}

} // namespace
