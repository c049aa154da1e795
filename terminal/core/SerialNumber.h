#pragma once
// Checking and completing the number typed for serial-number programming,
// and the device's command in the escape notation. No widget here.
#include <QString>

namespace SerialNumber {

inline constexpr int Digits = 8;
inline constexpr char EmptyMessage[] = "SerialNumber vide !";
inline constexpr char TooLongMessage[] = "SerialNumber trop grands (> 8 car) !";

// Keys the field takes: the digits, backspace (8) and Enter (13).
bool KeyAccepted(QChar key);

struct Prepared {
    enum class Outcome { Empty, TooLong, Ready };
    Outcome outcome = Outcome::Empty;
    // What the field shows afterwards: completed to eight characters with
    // leading zeros, or shortened by the leading zeros dropped before a
    // too-long number was found.
    QString fieldText;
    // The command in the escape notation (Ready only).
    QString command;
};

Prepared Prepare(const QString& field);

// "\x1D#\x18\x03\x53\x00\x4E\x00\x20\x00" followed by each character of
// `number` and "\x00".
QString Command(const QString& number);

// "SerialNumber <number> transmis !": the whole command went out.
QString SentMessage(const QString& number);
// "SerialNumber <number> non transmis !", then the reason on a line of its
// own when there is one: the connection dropped the command or failed.
QString NotSentMessage(const QString& number, const QString& reason = {});

} // namespace SerialNumber
