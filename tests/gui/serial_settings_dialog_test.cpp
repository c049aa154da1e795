// The serial port's settings dialog, driven as a user would: the modal
// dialog is found while it runs, its lists are set and OK or Cancel clicked.
#include "platform/SerialPort.h"
#include "platform/SerialSettingsDialog.h"
#include "support/FakeSerialPort.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the port's dialog; `drive` gets the dialog once it shows.
bool runDialog(SerialPort& port, const std::function<void(QDialog&)>& drive)
{
    bool driven = false;
    // A zero-delay single shot runs only once the event loop turns, which is inside the modal loop
    // that ExecuteSettingsDialog starts below, so the dialog is by then the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        driven = true;
        drive(*dialog);
        // `drive` is expected to end the dialog with OK or Cancel; if it stays open, rejecting it
        // here ends the modal loop so the test finishes instead of hanging.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            dialog->reject();
        }
    });
    // Blocks until the dialog is accepted or rejected; its result is what the tests check as `ok`.
    const bool result = port.ExecuteSettingsDialog(nullptr);
    EXPECT_TRUE(driven);
    return result;
}

QComboBox* combo(QDialog& d, const char* name)
{
    // Widgets are found by object name; a missing one is reported with that name as a non-fatal
    // failure and comes back null.
    auto* c = d.findChild<QComboBox*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

void click(QDialog& d, QDialogButtonBox::StandardButton which)
{
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("ButtonBox"));
    // ASSERT in a void helper only leaves this helper, not the calling test.
    ASSERT_NE(box, nullptr);
    // A real mouse click on the standard button, so the dialog's own OK and Cancel handling runs.
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

} // namespace

TEST(SerialSettingsDialog, ShowsThePortAndOkTakesTheChoiceAndClosesThePort)
{
    FakeSerialPort port;
    // A path the system does not list, so the device combo can only show it as its edit text,
    // checked below.
    port.setDevice("/tmp/pelux-not-listed");
    port.setLineSettings({BaudRate::Baud19200, DataBits::Seven, StopBits::Two, Parity::Odd,
                          FlowControl::XonXoff});
    // Opened before the dialog so the test can see that OK closes it.
    port.setActive(true);

    const bool ok = runDialog(port, [](QDialog& d) {
        EXPECT_EQ(combo(d, "ComboDevice")->currentText(), "/tmp/pelux-not-listed");
        EXPECT_EQ(combo(d, "ComboBaudRate")->currentText(), "19200");
        EXPECT_EQ(combo(d, "ComboDataBits")->currentText(), "7");
        EXPECT_EQ(combo(d, "ComboStopBits")->currentText(), "2");
        EXPECT_EQ(combo(d, "ComboParity")->currentText(), "Odd");
        EXPECT_EQ(combo(d, "ComboFlowControl")->currentText(), "XON/XOFF");
        // One entry per baud rate, so a combo index equals the enum's ordinal, as the index
        // settings below rely on.
        EXPECT_EQ(combo(d, "ComboBaudRate")->count(), BaudRateCount);

        // A path the system does not list is typed in.
        auto* edit = combo(d, "ComboDevice")->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, "/dev/pts/77");
        combo(d, "ComboBaudRate")->setCurrentIndex(Ordinal(BaudRate::Baud921600));
        combo(d, "ComboDataBits")->setCurrentIndex(Ordinal(DataBits::Five));
        combo(d, "ComboStopBits")->setCurrentIndex(Ordinal(StopBits::One));
        combo(d, "ComboParity")->setCurrentIndex(Ordinal(Parity::Space));
        combo(d, "ComboFlowControl")->setCurrentIndex(Ordinal(FlowControl::Hardware));
        click(d, QDialogButtonBox::Ok);
    });

    EXPECT_TRUE(ok);
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.Device(), "/dev/pts/77");
    EXPECT_EQ(port.LineSettings(),
              (SerialLineSettings{BaudRate::Baud921600, DataBits::Five, StopBits::One,
                                  Parity::Space, FlowControl::Hardware}));
}

TEST(SerialSettingsDialog, CancelChangesNothing)
{
    FakeSerialPort port;
    port.setDevice("/dev/ttyKeep");
    port.setActive(true);
    // Snapshot of the line settings, so the test can check that Cancel leaves them exactly as they
    // were.
    const auto before = port.LineSettings();

    const bool ok = runDialog(port, [](QDialog& d) {
        combo(d, "ComboDevice")->setEditText("/dev/other");
        combo(d, "ComboBaudRate")->setCurrentIndex(0);
        combo(d, "ComboParity")->setCurrentIndex(Ordinal(Parity::Even));
        click(d, QDialogButtonBox::Cancel);
    });

    EXPECT_FALSE(ok);
    EXPECT_TRUE(port.Active());
    // Still one open: Cancel neither closed the port nor opened it again.
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(port.Device(), "/dev/ttyKeep");
    EXPECT_EQ(port.LineSettings(), before);
}

TEST(SerialSettingsDialog, RefusedValueKeepsTheDialogOpenWithTheReason)
{
    SystemSerialPort port; // the real port refuses 1.5 stop bits here
    port.setDevice("/dev/ttyKeep");
    const auto before = port.LineSettings();

    const bool ok = runDialog(port, [](QDialog& d) {
        combo(d, "ComboBaudRate")->setCurrentIndex(Ordinal(BaudRate::Baud110));
        combo(d, "ComboStopBits")->setCurrentIndex(Ordinal(StopBits::OneAndHalf));
        click(d, QDialogButtonBox::Ok);
        // A refused choice does not end the modal loop, so this callback keeps running and must
        // cancel the dialog itself.
        EXPECT_TRUE(d.isVisible());
        auto* reason = d.findChild<QLabel*>(QStringLiteral("LabelError"));
        ASSERT_NE(reason, nullptr);
        EXPECT_FALSE(reason->isHidden());
        EXPECT_TRUE(reason->text().contains("1.5 stop bits")) << reason->text().toStdString();
        click(d, QDialogButtonBox::Cancel);
    });

    EXPECT_FALSE(ok);
    EXPECT_EQ(port.Device(), "/dev/ttyKeep");
    // The refused choice never reached the port: device and line settings are as before the
    // dialog.
    EXPECT_EQ(port.LineSettings(), before);
}
