/*
 * Gives the connection kinds one view of the window's Modbus widgets held in w_: the texts and
 * labels of four edits, the chosen value format, the big-endian box and the Read and Write
 * buttons. It shows or hides them all, sets their tool tips, and keeps the four texts and the
 * big-endian box in a settings section. ParseModbusNumber reads a field text as a number in a
 * range. ModbusFieldCheck reads several fields in a row and keeps one line per wrong field, and
 * Passed then shows all of them in one warning.
 */
#include "connections/ModbusFields.h"

#include "core/IniFile.h"
#include "widgets/FormatList.h"
#include "widgets/LabeledEdit.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

QString ModbusFields::text(Field field) const { return edit(field)->text(); }
QString ModbusFields::label(Field field) const { return edit(field)->labelText(); }
bool ModbusFields::isRead(const QObject* sender) const { return sender == w_.read; }
bool ModbusFields::isWrite(const QObject* sender) const { return sender == w_.write; }
int ModbusFields::formatEntry() const { return ValueFormats::SelectedEntry(w_.format); }
bool ModbusFields::bigEndian() const { return w_.bigEndian->isChecked(); }

void ModbusFields::showReadValue(const ReadValueBuffer& bytes) const
{
    ValueFormats::ShowReadValue(w_.format, w_.value, bytes);
}

const LabeledEdit* ModbusFields::edit(Field field) const
{
    switch (field) {
    case Slave: return w_.slave;
    case RegisterSent: return w_.registerSent;
    case RegisterAlt: return w_.registerAlt;
    case Value: return w_.value;
    }
    // A value outside the four fields falls back to the slave edit, so the function never ends
    // without a return.
    return w_.slave;
}

void ModbusFields::show(const Hints& hints) const
{
    w_.registerAlt->setToolTip(hints.registerAlt);
    w_.value->setToolTip(hints.value);
    w_.slave->setToolTip(hints.slave);
    w_.registerSent->setToolTip(QStringLiteral("Send Start Register"));
    w_.format->setToolTip(QStringLiteral("Select Read Data Type"));
    w_.bigEndian->setText(QStringLiteral("Big Endian"));
    w_.group->setTitle(QStringLiteral("Read/Write registers"));
    for (QWidget* field : {static_cast<QWidget*>(w_.slave), static_cast<QWidget*>(w_.registerSent),
                           static_cast<QWidget*>(w_.registerAlt), static_cast<QWidget*>(w_.value),
                           static_cast<QWidget*>(w_.format), static_cast<QWidget*>(w_.bigEndian),
                           static_cast<QWidget*>(w_.group)})
        field->show();
    // Enabled as well as shown, because hide disables both buttons.
    for (QPushButton* button : {w_.read, w_.write}) {
        button->setEnabled(true);
        button->show();
    }
}

void ModbusFields::hide() const
{
    for (QWidget* field : {static_cast<QWidget*>(w_.registerAlt), static_cast<QWidget*>(w_.value),
                           static_cast<QWidget*>(w_.format), static_cast<QWidget*>(w_.registerSent)}) {
        field->hide();
        field->setToolTip(QString());
    }
    w_.group->hide();
    w_.group->setTitle(QString());
    w_.slave->hide();
    w_.slave->setToolTip(QString());
    for (QPushButton* button : {w_.read, w_.write}) {
        button->setEnabled(false);
        button->hide();
    }
    w_.bigEndian->hide();
}

void ModbusFields::selectFirstFormat() const { w_.format->setCurrentIndex(0); }

QMetaObject::Connection ModbusFields::onSlaveChanged(std::function<void()> changed) const
{
    // The slave edit is the context object, so the connection ends when the edit is destroyed. The
    // caller keeps the returned handle to disconnect earlier.
    return QObject::connect(w_.slave, &LabeledEdit::textChanged, w_.slave, std::move(changed));
}

namespace {

struct EditKey {
    const char* key;
    const char* def;   // nullptr: the kind's slave default
    ModbusFields::Field field;
    // Pointer to member that picks the edit in w_, so read can fill the edits from this table in a
    // loop.
    LabeledEdit* ModbusFields::Widgets::*edit;
};

// In reading order.
const EditKey EditKeys[] = {
    {"Slave", nullptr, ModbusFields::Slave, &ModbusFields::Widgets::slave},
    {"RegSent", "$0001", ModbusFields::RegisterSent, &ModbusFields::Widgets::registerSent},
    {"RegAlt", "$0200", ModbusFields::RegisterAlt, &ModbusFields::Widgets::registerAlt},
    {"Value", "$0000", ModbusFields::Value, &ModbusFields::Widgets::value},
};

} // namespace

void ModbusFields::read(const IniFile& ini, const QString& section, const QString& slaveDefault) const
{
    // Only the slave row takes its default from the caller, for example "$ff" for the IP kind or
    // "$01" for the serial kind. The other rows have fixed hexadecimal defaults.
    for (const auto& e : EditKeys)
        (w_.*e.edit)->setText(ini.ReadString(section, QString::fromLatin1(e.key),
                                             e.def ? QString::fromLatin1(e.def) : slaveDefault));
    // When the key is missing, big-endian is checked.
    w_.bigEndian->setChecked(ini.ReadBool(section, QStringLiteral("BigEndian"), true));
}

void ModbusFields::write(IniFile& ini, const QString& section) const
{
    // Stores the texts as typed, not parsed, so a text that fails the check is saved and loaded
    // unchanged.
    for (const auto& e : EditKeys)
        ini.WriteString(section, QString::fromLatin1(e.key), text(e.field));
    ini.WriteBool(section, QStringLiteral("BigEndian"), w_.bigEndian->isChecked());
}

namespace {

struct NumberRange {
    int low, high;
};

NumberRange RangeOf(ModbusNumber what)
{
    switch (what) {
    // Value allows -32768 so that signed 16-bit values can be typed, and 65535 so that unsigned
    // ones can too. NumberedRegister counts from 1, so its top is 65536.
    case ModbusNumber::Slave: return {0, 255};
    case ModbusNumber::Register: return {0, 65535};
    case ModbusNumber::NumberedRegister: return {1, 65536};
    case ModbusNumber::Value: return {-32768, 65535};
    }
    // A value outside the enumerators gets the empty range 0 to 0.
    return {0, 0};
}

} // namespace

std::optional<std::uint16_t> ParseModbusNumber(const QString& text, ModbusNumber what)
{
    // The notation of every number field (see ParseIniInteger), but read as
    // the number it spells: "$FFFFFFFF" is 4294967295 here, not the 32-bit
    // pattern -1, so a 32-bit value shown by a read does not pass for a
    // 16-bit one.
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    // A sign comes before the "$": "-$10" gives -16, while "$-10" fails because '-' is not a
    // digit.
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    int base = 10;
    if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    }
    // "", "-", "+" and "$" have no digits and are rejected.
    if (i >= t.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // 0xFFFFF (1048575) is above every range's top, so stopping here keeps the qint64 small
        // however many digits follow.
        if (magnitude > 0xFFFFF)
            return std::nullopt; // far beyond every range, and no overflow
    }
    const qint64 value = negative ? -magnitude : magnitude;
    const NumberRange range = RangeOf(what);
    if (value < range.low || value > range.high)
        return std::nullopt;
    // The mask turns negatives into 16-bit patterns: "-1" as a Value gives 65535. It also turns a
    // NumberedRegister of 65536 into 0.
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

// On a wrong field, records a message and returns 0. Callers therefore read every field first and
// use the results only after Passed returns true.
std::uint16_t ModbusFieldCheck::operator()(ModbusFields::Field field, ModbusNumber what)
{
    const QString text = fields_.text(field);
    if (const auto number = ParseModbusNumber(text, what))
        return *number;
    const NumberRange range = RangeOf(what);
    // One pass over the placeholders: a "%3" typed into the field stays as typed.
    wrong_ << QStringLiteral("%1 \u00ab%2\u00bb is not a number from %3 to %4.")
                  .arg(fields_.label(field), text, QString::number(range.low), QString::number(range.high));
    // The 0 is a placeholder only. Passed is false from here on.
    return 0;
}

QString ModbusFieldCheck::Message() const
{
    if (wrong_.isEmpty())
        return {};
    return wrong_.join(QLatin1Char('\n')) +
           QStringLiteral("\nNumbers are decimal, or hexadecimal after \"$\". Nothing was sent.");
}

bool ModbusFieldCheck::Passed() const
{
    if (wrong_.isEmpty())
        return true;
    // Shows the warning on each call while any field is wrong.
    MessageDialog::Show(Message(), MessageDialog::Kind::Warning);
    return false;
}
