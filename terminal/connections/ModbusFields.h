#pragma once
// The form fields the two Modbus kinds share, and what both kinds do with them.
#include <QString>

class IniFile;
class LabeledEdit;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;

// The form fields the two Modbus kinds share; each kind fills them from its
// own settings section and shows them while it is selected.
struct ModbusFields {
    LabeledEdit* slave = nullptr;          // editSlave
    LabeledEdit* registerSent = nullptr;   // editRegisterSent: first register of a Send
    LabeledEdit* registerAlt = nullptr;    // editRegisterAlt: register of Read and Write
    LabeledEdit* value = nullptr;          // editRegisterValue: value read or to write
    QComboBox* format = nullptr;           // ComboBoxConversion: the value format list
    QCheckBox* bigEndian = nullptr;        // CheckBoxChoice ("Big Endian")
    QGroupBox* group = nullptr;            // GroupAlt, around the fields above
    QPushButton* read = nullptr;           // ButtonRead: also the Sender of a read
    QPushButton* write = nullptr;          // ButtonWrite: also the Sender of a write
};

// Shows all of them with Read and Write enabled, the common hints set; the
// hints that differ between the kinds are the caller's.
void ShowModbusFields(const ModbusFields& f);

// The four edits and the "Big Endian" box from and to a kind's section
// (keys "Slave", "RegSent", "RegAlt", "Value", "BigEndian"); only the slave's
// default differs between the kinds.
void ReadModbusFields(const ModbusFields& f, const IniFile& ini, const QString& section, const QString& slaveDefault);
void WriteModbusFields(const ModbusFields& f, IniFile& ini, const QString& section);
