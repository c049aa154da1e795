#pragma once
// The custom-buttons file: an INI file the user picks, read only, giving the
// caption and the message (escape notation) of each of the eight buttons.
#include <QString>

#include <array>

namespace CustomButtons {

inline constexpr int Count = 8;

struct Config {
    // "Config with " and the file's name (no folder); "Config with " alone
    // when no file is chosen.
    QString groupCaption;
    // Index 0 is button 1. Defaults "BtnN" and "BtnN\r\n" (backslashes as
    // characters of the text, so the button sends CR LF).
    std::array<QString, Count> captions;
    std::array<QString, Count> messages;
};

// An empty path or a missing file gives every default.
Config Read(const QString& path);

} // namespace CustomButtons
