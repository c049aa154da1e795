#pragma once
// Code page 437, the character set of the devices this terminal talks to:
// plain characters of a send text become one byte each in it, and received
// bytes from 0x80 up are shown with its glyphs.
#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <cstdint>

namespace Cp437 {

// Byte sent for a character that the code page cannot show.
inline constexpr std::uint8_t Substitute = '?';

// The byte of one Unicode code point (ASCII keeps its code; anything the code
// page lacks gives Substitute).
std::uint8_t FromCodePoint(char32_t codePoint);

// The glyph of one byte: bytes below 0x80 are ASCII, the rest the code page's
// drawing and accented characters. Always one UTF-16 unit.
QChar ToChar(std::uint8_t byte);

// Length in bytes of the UTF-8 character that starts at text[pos] (pos is
// inside text): 1 to 4. A lead byte below 0xC0 or above 0xF7, or a sequence
// cut short or whose continuation bytes do not match its lead, counts as one
// byte. The code point is stored in codePoint; an invalid sequence gives
// U+FFFD, which the code page cannot show.
int Utf8Char(QByteArrayView text, qsizetype pos, char32_t& codePoint);

// A whole UTF-8 text, one byte per character.
QByteArray FromUtf8(QByteArrayView utf8);

} // namespace Cp437
