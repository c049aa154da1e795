/*
 * Converts between single bytes of the code page and Unicode. ToChar maps a byte directly: values
 * below 0x80 keep their code point, and higher ones go through the 128-entry high-half table. The
 * way back builds a sorted copy of that table at compile time and binary-searches it, and anything
 * not found gives Substitute. FromUtf8 decodes UTF-8 one character at a time with Utf8Char and
 * maps each character to exactly one byte.
 */
#include "core/Cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Unicode of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> HighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// The same table sorted by code point, for the way back.
using Pair = std::pair<char16_t, std::uint8_t>;
// Runs at compile time, since std::sort is constexpr from C++20. Pairs sort by code point first,
// so lower_bound on the first member finds a character's byte.
constexpr std::array<Pair, 128> MakeReverse()
{
    std::array<Pair, 128> r{};
    for (std::size_t i = 0; i < 128; ++i)
        r[i] = {HighHalf[i], std::uint8_t(0x80 + i)};
    std::sort(r.begin(), r.end());
    return r;
}
constexpr std::array<Pair, 128> Reverse = MakeReverse();

} // namespace

namespace Cp437 {

std::uint8_t FromCodePoint(char32_t cp)
{
    // Values below 0x80 pass through unchanged, matching ToChar, so those bytes round-trip.
    if (cp < 0x80)
        return std::uint8_t(cp);
    // The table holds only 16-bit values, so the char16_t cast below loses nothing.
    if (cp > 0xFFFF)
        return Substitute;
    const auto it = std::lower_bound(Reverse.begin(), Reverse.end(), char16_t(cp),
                                     [](const Pair& p, char16_t c) { return p.first < c; });
    // lower_bound gives the first entry not below cp, and only an exact match counts.
    return (it != Reverse.end() && it->first == cp) ? it->second : Substitute;
}

QChar ToChar(std::uint8_t byte)
{
    return byte < 0x80 ? QChar(char16_t(byte)) : QChar(HighHalf[byte - 0x80]);
}

int Utf8Char(QByteArrayView text, qsizetype pos, char32_t& cp)
{
    // Precondition: pos < text.size().
    const auto lead = std::uint8_t(text[pos]);
    int len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead < 0xC0 || lead > 0xF7) {
        cp = 0xFFFD;
        return 1;
    } else if (lead < 0xE0) {
        // Example: C3 A9 has lead C3, so len is 2 and cp starts at 0x03. The continuation then
        // gives (0x03 << 6) | 0x29 = 0xE9.
        len = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead < 0xF0) {
        len = 3, min = 0x800, cp = lead & 0x0F;
    } else {
        len = 4, min = 0x10000, cp = lead & 0x07;
    }
    // A sequence cut off by the end of the text consumes only its lead byte, so the following
    // bytes are decoded on their own.
    if (text.size() - pos < len) {
        cp = 0xFFFD;
        return 1;
    }
    for (int i = 1; i < len; ++i) {
        const auto c = std::uint8_t(text[pos + i]);
        // A bad continuation byte also consumes only the lead, so that byte starts the next
        // character.
        if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are one character
    // that no code page can show.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    // An overlong such as C0 80 gives cp 0, which is below min 0x80. It becomes U+FFFD but still
    // consumes both bytes.
    return len;
}

QByteArray FromUtf8(QByteArrayView utf8)
{
    QByteArray out;
    // Each character yields one byte and consumes at least one, so the output never exceeds the
    // input size.
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size();) {
        char32_t cp;
        // Utf8Char returns at least 1 every time, so the loop always advances and ends.
        i += Utf8Char(utf8, i, cp);
        out.append(char(FromCodePoint(cp)));
    }
    return out;
}

} // namespace Cp437
