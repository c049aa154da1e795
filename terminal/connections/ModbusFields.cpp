#include "connections/ModbusFields.h"

#include "IniFile.h"
#include "widgets/LabeledEdit.h"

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
