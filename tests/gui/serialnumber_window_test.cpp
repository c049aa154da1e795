// Serial-number programming through the real main window.
#include "settings_fixture.h"

#include "connections/GenericConnection.h"
#include "platform/SerialPort.h"
#include "support/PtyPair.h"

#include <QLineEdit>
#include <QSignalSpy>

namespace {

using Kind = MessageDialog::Kind;

class SerialNumberWindow : public WindowTest {
protected:
    // Opens the window with the serial-number group shown, active, and the
    // keyboard focus in the number field.
    QLineEdit* openWithTheFieldFocused()
    {
        writeSettings("[SerialNumber]\nVisible=1\n");
        open();
        activate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        QLineEdit* field = w->form()->EditSerial;
        field->setFocus();
        return field;
    }
};

TEST_F(SerialNumberWindow, GroupIsShownOnlyWhenTheSettingsSaySo)
{
    open();
    activate();
    EXPECT_FALSE(w->form()->SerialNbGroup->isVisible());
    w.reset();
    writeSettings("[SerialNumber]\nVisible=1\n");
    open();
    activate();
    EXPECT_TRUE(w->form()->SerialNbGroup->isVisible());
}

TEST_F(SerialNumberWindow, FieldTakesOnlyDigitsFromKeysAndPastes)
{
    open();
    QLineEdit* field = w->form()->EditSerial;
    QTest::keyClicks(field, "12ab-3 x4");
    EXPECT_EQ(field->text(), "1234");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "123");
    field->insert("9z");
    EXPECT_EQ(field->text(), "123") << "a paste holding a letter is refused";
    field->insert("45");
    EXPECT_EQ(field->text(), "12345");
    EXPECT_TRUE(messages.empty());
}

// Each key as the keyboard sends it, with its text: a digit lands in the
// field, Backspace takes one back, Enter programs; any other character is
// taken away before the field sees it (the field's own check never has to
// refuse it).
TEST_F(SerialNumberWindow, TypedKeysReachTheFieldOnlyAsDigitsBackspaceAndEnter)
{
    QLineEdit* field = openWithTheFieldFocused();
    capture(GenericKind);
    QSignalSpy refusedByField(field, &QLineEdit::inputRejected);
    auto type = [field](QChar c) {
        const auto key = c.unicode() < 0x80 ? Qt::Key(QChar(c).toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, field, key, QString(c), Qt::NoModifier);
    };

    QString others;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        if (c < u'0' || c > u'9')
            others += QChar(c);
    // Digits of other scripts are no digits of the device's command.
    others += QChar(0x0663); // Arabic-Indic three
    others += QChar(0xFF13); // fullwidth three
    others += QChar(0x00B2); // superscript two

    for (QChar c : QStringLiteral("1234567890"))
        type(c);
    EXPECT_EQ(field->text(), "1234567890");
    for (QChar c : others) {
        type(c);
        EXPECT_EQ(field->text().toStdString(), "1234567890") << "U+" << std::hex << int(c.unicode());
    }
    EXPECT_EQ(refusedByField.size(), 0) << "a refused key reached the field";

    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "12345678");
    EXPECT_TRUE(messages.empty());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 12345678 transmis !");
}

// Delete as the X11 keyboard sends it: with the DEL character as its text.
void pressDelete(QWidget* field)
{
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
}

TEST_F(SerialNumberWindow, EditingAndNavigationKeysWorkInTheField)
{
    QLineEdit* field = openWithTheFieldFocused();
    QTest::keyClicks(field, "12345");
    QTest::keyClick(field, Qt::Key_Home);
    pressDelete(field);
    EXPECT_EQ(field->text(), "2345");
    QTest::keyClick(field, Qt::Key_Right);
    pressDelete(field);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "24");
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, "7");
    EXPECT_EQ(field->text(), "7") << "select all, then type over it";
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(field->hasFocus()) << "Tab leaves the field";
    EXPECT_EQ(field->text(), "7");
    EXPECT_TRUE(messages.empty());
}

TEST_F(SerialNumberWindow, ProgrammingChecksCompletesAndReports)
{
    open();
    activate();
    FakeKind* kind = capture(GenericKind);
    struct {
        QString typed;
        QString fieldAfter;
        Kind kind;
        QString message;
    } const cases[] = {
        {"1234", "", Kind::Information, "SerialNumber 00001234 transmis !"},
        {"0012345678", "", Kind::Information, "SerialNumber 12345678 transmis !"},
        {"123456789", "123456789", Kind::Error, "SerialNumber trop grands (> 8 car) !"},
        {"0123456789", "123456789", Kind::Error, "SerialNumber trop grands (> 8 car) !"},
        {"", "", Kind::Error, "SerialNumber vide !"},
    };
    for (const auto& c : cases) {
        messages.clear();
        kind->senders.clear();
        w->form()->EditSerial->setText(c.typed);
        w->NumberSerialBtnClick(w->form()->NumberSerialBtn);
        EXPECT_EQ(w->form()->EditSerial->text(), c.fieldAfter) << c.typed.toStdString();
        ASSERT_EQ(messages.size(), 1u) << c.typed.toStdString();
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].kind, c.kind) << c.typed.toStdString();
        if (c.kind == Kind::Error) {
            EXPECT_TRUE(kind->senders.empty()) << "nothing is sent for " << c.typed.toStdString();
        }
    }
}

TEST_F(SerialNumberWindow, CommandReachesTheSelectedKindAsTwentySixBytes)
{
    open();
    activate();
    FakeKind* kind = capture(GenericKind);
    w->form()->EditSerial->setText("1234");
    QTest::mouseClick(w->form()->NumberSerialBtn, Qt::LeftButton);
    ASSERT_EQ(kind->sent.size(), 1u);
    EXPECT_EQ(kind->sent[0], QByteArray::fromHex("1D2318035300" "4E002000"
                                                 "300030003000300031003200" "33003400"));
    EXPECT_EQ(kind->sent[0].size(), 26);
    EXPECT_EQ(kind->senders[0], w->form()->NumberSerialBtn);
}

// "transmis" and an empty field only when the kind says the whole command
// went out; a dropped or failed send says "non transmis" and keeps the number.
TEST_F(SerialNumberWindow, OnlyACommandThatWentOutIsReportedAsTransmitted)
{
    open();
    activate();
    FakeKind* kind = capture(GenericKind);
    struct {
        const char* what;
        bool goesOut, raises;
        Kind kind;
        QString message, fieldAfter;
    } const cases[] = {
        {"dropped", false, false, Kind::Error, "SerialNumber 00000007 non transmis !", "00000007"},
        {"raised", false, true, Kind::Error, "SerialNumber 00000007 non transmis !\nline is down", "00000007"},
        {"went out", true, false, Kind::Information, "SerialNumber 00000007 transmis !", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        kind->sent.clear();
        kind->sendGoesOut = c.goesOut;
        kind->throwOnSend = c.raises;
        w->form()->EditSerial->setText("7");
        EXPECT_NO_THROW(w->NumberSerialBtnClick(w->form()->NumberSerialBtn));
        EXPECT_EQ(kind->sent.size(), 1u) << "the command was handed to the kind";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].kind, c.kind);
        EXPECT_EQ(w->form()->EditSerial->text(), c.fieldAfter);
    }
    // The Generic kind itself sends nothing at all: never "transmis".
    w->ReplaceKind(GenericKind, std::make_unique<GenericConnection>(*w));
    messages.clear();
    w->form()->EditSerial->setText("7");
    w->NumberSerialBtnClick(w->form()->NumberSerialBtn);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00000007 non transmis !");
    EXPECT_EQ(w->form()->EditSerial->text(), "00000007");
}

TEST_F(SerialNumberWindow, EnterInTheFieldProgramsLikeTheButton)
{
    open();
    activate();
    capture(GenericKind);
    QTest::keyClicks(w->form()->EditSerial, "42");
    QTest::keyClick(w->form()->EditSerial, Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00000042 transmis !");
    EXPECT_EQ(w->serialNumberCommand(),
              "\\x1D#\\x18\\x03\\x53\\x00\\x4E\\x00\\x20\\x00"
              "0\\x000\\x000\\x000\\x000\\x000\\x004\\x002\\x00");
    EXPECT_EQ(w->form()->EditSerial->text(), "");
}

// The Serial kind on one end of a pty pair, the test's device on the other.
class SerialNumberOverPty : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(pty.ok()) << pty.error().toStdString();
        writeSettings("[SerialNumber]\nVisible=1\n[Connection]\nInterface=1\n[Serial]\nDevice=" + pty.a().toUtf8() +
                      "\nBaudIndex=17\nDataIndex=0\nStopIndex=0\nParityIndex=0\nControlIndex=0\n");
        open();
        activate();
        ASSERT_EQ(w->InterfaceIndex(), SerialKind);
        ASSERT_TRUE(w->serialPort().Active());
        ASSERT_TRUE(device.ok());
    }
    void program(const char* number)
    {
        messages.clear();
        w->form()->EditSerial->setText(number);
        QTest::mouseClick(w->form()->NumberSerialBtn, Qt::LeftButton);
    }

    PtyPair pty;
    PtyEnd device{pty.b()};
};

TEST_F(SerialNumberOverPty, TransmittedOnlyWhenTheDeviceGotTheCommand)
{
    const QByteArray command = QByteArray::fromHex("1D2318035300" "4E002000" "300030003000300031003200" "33003400");

    // The connection box unticked: the port is closed, nothing reaches the
    // device, and the number stays.
    w->form()->ConnectionEnabled->setChecked(false);
    program("1234");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00001234 non transmis !");
    EXPECT_EQ(messages[0].kind, Kind::Error);
    EXPECT_EQ(w->form()->EditSerial->text(), "00001234");

    // Ticked again: a byte sent first is the first thing the device gets,
    // so nothing came before. Then the 26 bytes go out, then "transmis" and
    // an empty field.
    w->form()->ConnectionEnabled->setChecked(true);
    ASSERT_TRUE(w->serialPort().Active());
    const QByteArray marker("\x5A");
    w->serialPort().Write(marker);
    EXPECT_EQ(device.read(marker.size()), marker);
    program("1234");
    EXPECT_EQ(device.read(command.size()), command);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00001234 transmis !");
    EXPECT_EQ(messages[0].kind, Kind::Information);
    EXPECT_EQ(w->form()->EditSerial->text(), "");

    // The device goes away: the send raises, the user reads why, once, and
    // keeps the number; nothing reaches the exception dialog.
    device.close();
    pty.stop();
    ASSERT_TRUE(waitUntil([&] { return !w->serialPort().Active(); }));
    Recorders::Clear();
    program("1234");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("SerialNumber 00001234 non transmis !\nSerial device " + pty.a() +
                                            " is gone"))
        << messages[0].text.toStdString();
    EXPECT_EQ(w->form()->EditSerial->text(), "00001234");
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
}

} // namespace
