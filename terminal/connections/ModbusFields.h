#pragma once
// The form fields the two Modbus kinds share, and what both kinds do with them.
#include <QString>
#include <QObject>
#include <QStringList>

#include "core/ValueFormats.h"

#include <cstdint>
#include <functional>
#include <optional>

class IniFile;
class LabeledEdit;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;

// The form fields the two Modbus kinds share: slave, the register of a Send,
// the register and value of Read and Write, the value format, "Big Endian",
// and the Read and Write buttons. The window owns the widgets; a kind reads
// and fills them only through this part, which each kind fills from its own
// settings section and shows while it is selected.
class ModbusFields
{
public:
    struct Widgets {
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
    // The number fields a request reads.
    enum Field { Slave, RegisterSent, RegisterAlt, Value };

    explicit ModbusFields(const Widgets& widgets) : w_(widgets) {}

    // ---- what a request reads
    QString text(Field field) const;
    QString label(Field field) const;        // the field's label, as the user reads it
    bool isRead(const QObject* sender) const;    // the Read button
    bool isWrite(const QObject* sender) const;   // the Write button
    int formatEntry() const;                 // the chosen value format, -1 for none (ValueFormats::SelectedEntry)
    bool bigEndian() const;
    // The value field shows `bytes` in the chosen format (ValueFormats::ShowReadValue).
    void showReadValue(const ReadValueBuffer& bytes) const;

    // ---- while a kind is selected
    // The hints that differ between the kinds; empty ones stay empty.
    struct Hints {
        QString slave, registerAlt, value;
    };
    // Shows every field, Read and Write enabled, with the common hints and
    // the kind's own.
    void show(const Hints& hints) const;
    // Hides every field, Read and Write disabled, hints and title cleared.
    void hide() const;
    void selectFirstFormat() const;
    // Runs `changed` at every change of the slave field's text, until the
    // returned connection is disconnected.
    QMetaObject::Connection onSlaveChanged(std::function<void()> changed) const;

    // ---- a kind's settings section
    // The four edits and the "Big Endian" box (keys "Slave", "RegSent",
    // "RegAlt", "Value", "BigEndian"); only the slave's default differs
    // between the kinds.
    void read(const IniFile& ini, const QString& section, const QString& slaveDefault) const;
    void write(IniFile& ini, const QString& section) const;

private:
    const LabeledEdit* edit(Field field) const;

    Widgets w_;
};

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
//   ModbusFieldCheck check(fields);
//   const auto slave = check(ModbusFields::Slave, ModbusNumber::Slave);
//   const auto reg = check(ModbusFields::RegisterAlt, ModbusNumber::Register);
//   if (!check.Passed()) return;   // the message has been shown
class ModbusFieldCheck
{
public:
    // The field's number, or 0 with the field noted as wrong.
    explicit ModbusFieldCheck(const ModbusFields& fields) : fields_(fields) {}
    std::uint16_t operator()(ModbusFields::Field field, ModbusNumber what);
    // True when every field read so far held a usable number; otherwise
    // shows one warning naming each wrong field and returns false.
    bool Passed() const;
    // The warning Passed() shows; empty when every field was right.
    QString Message() const;

private:
    const ModbusFields& fields_;
    QStringList wrong_;
};
