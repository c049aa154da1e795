#pragma once
// The form fields the two Modbus kinds share, and what both kinds do with them.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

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

// What a number field stands for in a request, and so the numbers it takes.
enum class ModbusNumber {
    Slave,      // 0 to 255
    Register,   // 0 to 65535: the register's address on the wire
    // 1 to 65536: a register counted from 1, at address (number - 1), as
    // the Modbus TCP client takes it (its BaseRegister 1).
    NumberedRegister,
    Value,      // -32768 to 65535: a 16-bit register, signed or not
};

// The number in `text` (decimal or "$"-prefixed hexadecimal, optionally
// signed) when it lies in the range of `what`, as its low 16 bits: what goes
// on the wire (-1 gives 65535), or for a NumberedRegister what the client's
// 16-bit register number takes (65536 gives 0, which the client's
// subtraction modulo 65536 turns into address 65535). Nothing for any other
// text, the empty one included.
std::optional<std::uint16_t> ParseModbusNumber(const QString& text, ModbusNumber what);

// Reads the number fields of one request. Both Modbus kinds take their
// fields through here, so a field that holds no usable number stops the
// request before anything reaches the device, and the user is told the same
// way by either kind: which field, what it holds, what it takes.
//
//   ModbusFieldCheck check;
//   const auto slave = check(f.slave, ModbusNumber::Slave);
//   const auto reg = check(f.registerAlt, ModbusNumber::Register);
//   if (!check.Passed()) return;   // the message has been shown
class ModbusFieldCheck
{
public:
    // The field's number, or 0 with the field noted as wrong.
    std::uint16_t operator()(const LabeledEdit* field, ModbusNumber what);
    // True when every field read so far held a usable number; otherwise
    // shows one warning naming each wrong field and returns false.
    bool Passed() const;
    // The warning Passed() shows; empty when every field was right.
    QString Message() const;

private:
    QStringList wrong_;
};
