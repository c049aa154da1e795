#include "connections/ModbusFields.h"

#include "core/IniFile.h"
#include "widgets/LabeledEdit.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

void ShowModbusFields(const ModbusFields& f)
{
    f.registerSent->setToolTip(QStringLiteral("Send Start Register"));
    f.format->setToolTip(QStringLiteral("Select Read Data Type"));
    f.bigEndian->setText(QStringLiteral("Big Endian"));
    f.group->setTitle(QStringLiteral("Read/Write registers"));
    for (QWidget* field : {static_cast<QWidget*>(f.slave), static_cast<QWidget*>(f.registerSent),
                           static_cast<QWidget*>(f.registerAlt), static_cast<QWidget*>(f.value),
                           static_cast<QWidget*>(f.format), static_cast<QWidget*>(f.bigEndian),
                           static_cast<QWidget*>(f.group)})
        field->show();
    for (QPushButton* button : {f.read, f.write}) {
        button->setEnabled(true);
        button->show();
    }
}

namespace {

struct EditKey {
    const char* key;
    const char* def;   // nullptr: the kind's slave default
    LabeledEdit* ModbusFields::*edit;
};

// In reading order.
const EditKey EditKeys[] = {
    {"Slave", nullptr, &ModbusFields::slave},
    {"RegSent", "$0001", &ModbusFields::registerSent},
    {"RegAlt", "$0200", &ModbusFields::registerAlt},
    {"Value", "$0000", &ModbusFields::value},
};

} // namespace

void ReadModbusFields(const ModbusFields& f, const IniFile& ini, const QString& section, const QString& slaveDefault)
{
    for (const auto& e : EditKeys)
        (f.*e.edit)->setText(ini.ReadString(section, QString::fromLatin1(e.key),
                                            e.def ? QString::fromLatin1(e.def) : slaveDefault));
    f.bigEndian->setChecked(ini.ReadBool(section, QStringLiteral("BigEndian"), true));
}

void WriteModbusFields(const ModbusFields& f, IniFile& ini, const QString& section)
{
    for (const auto& e : EditKeys)
        ini.WriteString(section, QString::fromLatin1(e.key), (f.*e.edit)->text());
    ini.WriteBool(section, QStringLiteral("BigEndian"), f.bigEndian->isChecked());
}

namespace {

struct NumberRange {
    int low, high;
};

NumberRange RangeOf(ModbusNumber what)
{
    switch (what) {
    case ModbusNumber::Slave: return {0, 255};
    case ModbusNumber::Register: return {0, 65535};
    case ModbusNumber::NumberedRegister: return {1, 65536};
    case ModbusNumber::Value: return {-32768, 65535};
    }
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
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    int base = 10;
    if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    }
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
        if (magnitude > 0xFFFFF)
            return std::nullopt; // far beyond every range, and no overflow
    }
    const qint64 value = negative ? -magnitude : magnitude;
    const NumberRange range = RangeOf(what);
    if (value < range.low || value > range.high)
        return std::nullopt;
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

std::uint16_t ModbusFieldCheck::operator()(const LabeledEdit* field, ModbusNumber what)
{
    const QString text = field->text();
    if (const auto number = ParseModbusNumber(text, what))
        return *number;
    const NumberRange range = RangeOf(what);
    // One pass over the placeholders: a "%3" typed into the field stays as typed.
    wrong_ << QStringLiteral("%1 \u00ab%2\u00bb is not a number from %3 to %4.")
                  .arg(field->labelText(), text, QString::number(range.low), QString::number(range.high));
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
    MessageDialog::Show(Message(), MessageDialog::Kind::Warning);
    return false;
}
