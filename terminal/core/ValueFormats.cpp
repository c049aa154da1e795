/*
 * Defines the program-wide read buffer and turns a format entry into a register count and display
 * text. DecodeValue builds a 16-bit word from bytes 0 and 1 and a 32-bit word from all four bytes,
 * high byte first, then picks the text by entry: hexadecimal with a "$" prefix, unsigned or signed
 * decimal, or a float through FloatToGeneralText. RegisterCount and DecodeValue both answer
 * nullopt for an index outside 0 to EntryCount - 1.
 */
#include "core/ValueFormats.h"



#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

// Value-initialised, so a decode before any read sees four zero bytes.
ReadValueBuffer ReadValue{};

namespace ValueFormats {

QStringList EntryTexts()
{
    return {
        QStringLiteral("16bits-unsigned int in Hexa"),
        QStringLiteral("16bits-unsigned int in Dec"),
        QStringLiteral("16bits-  signed int in Dec"),
        QStringLiteral("32bits-unsigned int in Hexa"),
        QStringLiteral("32bits-unsigned int in Dec"),
        QStringLiteral("32bits-  signed int in Dec"),
        QStringLiteral("32bits-flottant in Dec"),
    };
}

std::optional<int> RegisterCount(int entryIndex)
{
    if (entryIndex < 0 || entryIndex >= EntryCount)
        return std::nullopt;
    // Relies on the enum order: entries 0 to 2 are the 16-bit ones (one register), entries 3 to 6
    // the 32-bit ones (two registers).
    return entryIndex <= S16Dec ? 1 : 2;
}

QString FloatToGeneralText(float value, const QString& decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero also compares equal here, so it shows as "0" without a sign.
    if (value == 0.0f)
        return QStringLiteral("0");

    // The exact binary value rounded to the nearest 10-digit decimal, in the
    // form d.ddddddddde+xx whatever the C library's locale; the fixed or
    // scientific choice is made on that rounded number.
    char buf[32];
    // Precision 9 in scientific form gives one digit before the point and nine after, which makes
    // 10 significant digits: 1234.5f becomes "1.234500000e+03".
    const char* const written =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::scientific, 9).ptr;
    const bool negative = buf[0] == '-';
    const char* p = buf + (negative ? 1 : 0);
    const char* e = std::find(p, written, 'e');
    std::string digits(1, p[0]);
    // p[1] is always the '.', because precision 9 always writes a fraction.
    digits.append(p + 2, e); // after the '.'
    int exponent = 0;
    // from_chars accepts a leading '-' but not a '+', so the '+' is skipped: "e+03" reads 3 and
    // "e-28" reads -28.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), written, exponent);
    // At least one digit is always kept: "1234500000" becomes "12345".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString text = negative ? QStringLiteral("-") : QString();
    // Exponents -5 to 9 cover 0.00001 <= |v| < 1e10 after rounding; all other values take the
    // scientific branch.
    if (exponent >= -5 && exponent < 10) {
        if (exponent >= 0) {
            const std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
            // For 1500: digits "15" and exponent 3 give intLen 4, so two zeros are added to make
            // "1500".
            if (digits.size() <= intLen) {
                text += QString::fromLatin1(digits.c_str());
                text += QString(static_cast<qsizetype>(intLen - digits.size()), QLatin1Char('0'));
            } else {
                // For 1234.5: digits "12345" and intLen 4 give "1234", the separator, then "5".
                text += QString::fromLatin1(digits.c_str(), static_cast<qsizetype>(intLen));
                text += decimalSeparator;
                text += QString::fromLatin1(digits.c_str() + intLen);
            }
        } else {
            // For 0.00125: exponent -3 gives "0", the separator, two zeros, then "125".
            text += QLatin1Char('0');
            text += decimalSeparator;
            text += QString(-exponent - 1, QLatin1Char('0'));
            text += QString::fromLatin1(digits.c_str());
        }
    } else {
        // For 1e20: digits "1" and exponent 20 give "1E20", with no separator when a single digit
        // is left.
        text += QLatin1Char(digits[0]);
        if (digits.size() > 1) {
            text += decimalSeparator;
            text += QString::fromLatin1(digits.c_str() + 1);
        }
        text += QLatin1Char('E');
        text += QString::number(exponent);
    }
    return text;
}

std::optional<QString> DecodeValue(int entryIndex, const ReadValueBuffer& bytes, const QLocale& locale)
{
    const std::uint16_t w = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    const std::uint32_t d = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16)
                          | (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    switch (entryIndex) {
    case U16Hex:
        // Width 4, base 16 and zero fill, then upper case: w = 0x1a2b reads "$1A2B".
        return QStringLiteral("$%1").arg(w, 4, 16, QLatin1Char('0')).toUpper();
    case U16Dec:
        return QString::number(w);
    case S16Dec:
        // Reinterpreted as two's complement: 0xFFFF reads -1.
        return QString::number(static_cast<std::int16_t>(w));
    case U32Hex:
        return QStringLiteral("$%1").arg(d, 8, 16, QLatin1Char('0')).toUpper();
    case U32Dec:
        return QString::number(d);
    case S32Dec:
        return QString::number(static_cast<std::int32_t>(d));
    case F32Dec: {
        float f;
        static_assert(sizeof f == sizeof d);
        // Copies the bits of d, so the first register supplies the high half: bytes 3F 80 00 00
        // give 1.0, shown as "1".
        std::memcpy(&f, &d, sizeof f);
        return FloatToGeneralText(f, locale.decimalPoint());
    }
    default:
        return std::nullopt;
    }
}

} // namespace ValueFormats
