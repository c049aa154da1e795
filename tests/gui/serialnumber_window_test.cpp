// Serial-number programming through the real main window.
#include "settings_fixture.h"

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
        QLineEdit* field = w->ui->EditSerial;
        field->setFocus();
        return field;
    }
};

TEST_F(SerialNumberWindow, GroupIsShownOnlyWhenTheSettingsSaySo)
{
    open();
    activate();
    EXPECT_FALSE(w->ui->SerialNbGroup->isVisible());
    w.reset();
    writeSettings("[SerialNumber]\nVisible=1\n");
    open();
    activate();
    EXPECT_TRUE(w->ui->SerialNbGroup->isVisible());
}

TEST_F(SerialNumberWindow, FieldTakesOnlyDigitsFromKeysAndPastes)
{
    open();
    QLineEdit* field = w->ui->EditSerial;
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
    CapturingKind* kind = capture(GenericKind);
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
        w->ui->EditSerial->setText(c.typed);
        w->NumberSerialBtnClick(w->ui->NumberSerialBtn);
        EXPECT_EQ(w->ui->EditSerial->text(), c.fieldAfter) << c.typed.toStdString();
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
    CapturingKind* kind = capture(GenericKind);
    w->ui->EditSerial->setText("1234");
    QTest::mouseClick(w->ui->NumberSerialBtn, Qt::LeftButton);
    ASSERT_EQ(kind->sent.size(), 1u);
    EXPECT_EQ(kind->sent[0], QByteArray::fromHex("1D2318035300" "4E002000"
                                                 "300030003000300031003200" "33003400"));
    EXPECT_EQ(kind->sent[0].size(), 26);
    EXPECT_EQ(kind->senders[0], w->ui->NumberSerialBtn);
}

TEST_F(SerialNumberWindow, FailedSendIsStillReportedAsTransmittedThenRaised)
{
    open();
    activate();
    CapturingKind* kind = capture(GenericKind);
    kind->throwOnSend = true;
    w->ui->EditSerial->setText("7");
    EXPECT_THROW(w->NumberSerialBtnClick(w->ui->NumberSerialBtn), std::runtime_error);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00000007 transmis !");
    EXPECT_EQ(w->ui->EditSerial->text(), "");
}

TEST_F(SerialNumberWindow, EnterInTheFieldProgramsLikeTheButton)
{
    open();
    activate();
    QTest::keyClicks(w->ui->EditSerial, "42");
    QTest::keyClick(w->ui->EditSerial, Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "SerialNumber 00000042 transmis !");
    EXPECT_EQ(w->SerialNumberCommand,
              "\\x1D#\\x18\\x03\\x53\\x00\\x4E\\x00\\x20\\x00"
              "0\\x000\\x000\\x000\\x000\\x000\\x004\\x002\\x00");
    EXPECT_EQ(w->ui->EditSerial->text(), "");
}

} // namespace
