// Register value formats: the seven entries of the data-format list, how many
// registers each one reads, and how the data bytes of a register read are
// turned into the text shown in the value field.
//
// The data bytes of the last read pass through one program-wide 4-byte buffer,
// `ReadValue`, in wire order: byte 0 is the high byte of the first register,
// byte 1 its low byte, bytes 2 and 3 the second register. The two Modbus kinds
// fill it; the decoding only reads it.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

using ReadValueBuffer = std::array<std::uint8_t, 4>;

// The data bytes of the last register read; zero at start, changed only by reads.
extern ReadValueBuffer ReadValue;

namespace ValueFormats {

// Entry indexes of the data-format list, in list order.
enum Entry : int {
    U16Hex = 0,
    U16Dec = 1,
    S16Dec = 2,
    U32Hex = 3,
    U32Dec = 4,
    S32Dec = 5,
    F32Dec = 6,
};
inline constexpr int EntryCount = 7;

// The list texts, exactly as the user sees them (the two blanks of the signed
// entries included).
QStringList EntryTexts();

// Registers one read asks for with the entry selected: 1 or 2; nullopt when no
// valid entry is selected (index below 0, or above the last entry).
std::optional<int> RegisterCount(int entryIndex);

// The text for `entryIndex` built from `bytes`; nullopt for no valid entry.
// The float entry uses the decimal separator of `locale`.
std::optional<QString> DecodeValue(int entryIndex, const ReadValueBuffer& bytes,
                                   const QLocale& locale = QLocale());

// A single-precision number as decimal text with 10 significant digits in
// general format: fixed notation for 0.00001 <= |v| < 1e10, else scientific
// ("5.690456613E-28", "1E20"), trailing fraction zeros dropped. Not-a-number and the
// infinities read "NAN", "INF" and "-INF".
QString FloatToGeneralText(float value, const QString& decimalSeparator = QStringLiteral("."));

} // namespace ValueFormats
