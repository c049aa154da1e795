/*
 * Turns the typed number into the device command. Prepare pads or trims the field to Digits
 * characters and, when that works, builds the escape-notation command from the result. The two
 * message helpers word the outcome for the user.
 */
#include "core/SerialNumber.h"

namespace SerialNumber {

bool KeyAccepted(QChar key)
{
    return (key >= u'0' && key <= u'9') || key == QChar(8) || key == QChar(13);
}

QString Command(const QString& number)
{
    // Header 1D 23 18 03, then "SN " as 16-bit little-endian code units,
    // then the digits the same way.
    QString command = QStringLiteral("\\x1D#\\x18\\x03\\x53\\x00\\x4E\\x00\\x20\\x00");
    for (QChar c : number) {
        command += c;
        command += QStringLiteral("\\x00");
    }
    return command;
}

Prepared Prepare(const QString& field)
{
    Prepared p;
    p.fieldText = field;
    // An empty field stays Empty, with no command and its text unchanged.
    if (field.isEmpty())
        return p;
    while (p.fieldText.size() < Digits)
        p.fieldText.prepend(u'0');
    // Worked: "000123456789" loses three zeros to reach "123456789". It then stops as TooLong with
    // that text left in the field, because its first character is not '0'.
    while (p.fieldText.size() > Digits) {
        if (p.fieldText.front() != u'0') {
            p.outcome = Prepared::Outcome::TooLong;
            return p;
        }
        p.fieldText.remove(0, 1);
    }
    p.outcome = Prepared::Outcome::Ready;
    p.command = Command(p.fieldText);
    return p;
}

QString SentMessage(const QString& number)
{
    return QStringLiteral("SerialNumber ") + number + QStringLiteral(" transmis !");
}

QString NotSentMessage(const QString& number, const QString& reason)
{
    QString text = QStringLiteral("SerialNumber ") + number + QStringLiteral(" non transmis !");
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    return text;
}

} // namespace SerialNumber
