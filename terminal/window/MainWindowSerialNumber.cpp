// Serial-number programming: the digits-only field and its command.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/SerialNumber.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/MessageDialog.h"

#include <QKeyEvent>
#include <exception>
#include <QRegularExpressionValidator>

namespace {
// Hands the keys typed into the serial-number field to EditSerialKeyPress.
class SerialKeyFilter : public QObject {
public:
    SerialKeyFilter(MainWindow& window, QObject* field) : QObject(field), w(window), field(field)
    {
        setObjectName(QStringLiteral("SerialKeyFilter"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != field || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Only typed characters, Backspace and Enter; navigation and editing
        // keys (Tab, Delete, arrows, Escape) and shortcuts are not typing.
        if (key->text().isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        QChar k = key->text().front();
        if (!k.isPrint() && k != QChar(8) && k != QChar(13))
            return false;
        const bool enter = k == QChar(13);
        ExceptionGuard::Guard([&] { w.EditSerialKeyPress(field, k); });
        return enter || k.isNull();
    }

private:
    MainWindow& w;
    QObject* field;
};
} // namespace

void MainWindow::BindSerialNumberField()
{
    if (ui->EditSerial->findChild<QObject*>(QStringLiteral("SerialKeyFilter"), Qt::FindDirectChildrenOnly))
        return;
    ui->EditSerial->installEventFilter(new SerialKeyFilter(*this, ui->EditSerial));
    // Pasted text is held to digits as well: anything else would reach the
    // device's command as escape notation.
    ui->EditSerial->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ui->EditSerial));
}

void MainWindow::EditSerialKeyPress(QObject*, QChar& Key)
{
    if (!SerialNumber::KeyAccepted(Key)) {
        Key = QChar();
        return;
    }
    if (Key == QChar(13))
        NumberSerialBtnClick(ui->NumberSerialBtn);
}

void MainWindow::NumberSerialBtnClick(QObject*)
{
    using Outcome = SerialNumber::Prepared::Outcome;
    const SerialNumber::Prepared p = SerialNumber::Prepare(ui->EditSerial->text());
    if (p.outcome == Outcome::Empty) {
        MessageDialog::Show(QString::fromLatin1(SerialNumber::EmptyMessage), MessageDialog::Kind::Error);
        return;
    }
    ui->EditSerial->setText(p.fieldText);
    if (p.outcome == Outcome::TooLong) {
        MessageDialog::Show(QString::fromLatin1(SerialNumber::TooLongMessage), MessageDialog::Kind::Error);
        return;
    }

    SerialNumberCommand = p.command;
    // "transmis" and an empty field only for a number that went out whole;
    // otherwise the number stays in the field for another try.
    bool sent = false;
    try {
        sent = CustomButtonSend(ui->NumberSerialBtn);
    } catch (const std::exception& e) {
        MessageDialog::Show(SerialNumber::NotSentMessage(p.fieldText, QString::fromUtf8(e.what())),
                            MessageDialog::Kind::Error);
        return;
    }
    if (!sent) {
        MessageDialog::Show(SerialNumber::NotSentMessage(p.fieldText), MessageDialog::Kind::Error);
        return;
    }
    MessageDialog::Show(SerialNumber::SentMessage(p.fieldText), MessageDialog::Kind::Information);
    ui->EditSerial->clear();
}
