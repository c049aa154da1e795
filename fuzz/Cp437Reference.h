// Code page 437 as the C library's converter has it, apart from the
// program's own table: what the fuzz targets compare the program's bytes and
// glyphs with.
#pragma once

#include "FuzzCheck.h"

#include <iconv.h>

#include <array>
#include <cstddef>

// The character of each byte from 0x80 up (index byte - 0x80); below 0x80
// the code page is ASCII.
inline const std::array<char32_t, 128>& Cp437UpperHalf()
{
    static const std::array<char32_t, 128> chars = [] {
        std::array<char32_t, 128> out{};
        iconv_t cd = iconv_open("UTF-32LE", "IBM437");
        if (cd == iconv_t(-1))
            FuzzFail("the C library has no IBM437 converter");
        for (int b = 0x80; b <= 0xFF; ++b) {
            char in = char(b);
            char* inP = &in;
            char* outP = reinterpret_cast<char*>(&out[std::size_t(b - 0x80)]);
            std::size_t inLeft = 1, outLeft = sizeof(char32_t);
            if (iconv(cd, &inP, &inLeft, &outP, &outLeft) == std::size_t(-1))
                FuzzFail("IBM437 lacks a byte");
        }
        iconv_close(cd);
        return out;
    }();
    return chars;
}
