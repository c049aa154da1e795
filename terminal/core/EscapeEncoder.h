#pragma once
// The escape notation of send texts and its encoder. A send text is a list of
// lines joined with nothing between them; plain characters become one byte
// each in code page 437, a backslash starts an escape, a semicolon a comment
// that runs to the end of its line. The encoder knows nothing of widgets or
// connections: it fills a byte buffer and a count.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

// Encoding stops once the output reaches this length; the buffer holds one
// byte more, because a whole-text escape may end one byte past the limit.
inline constexpr int MaxMemoBytes = 2048;
inline constexpr int SendBufferSize = MaxMemoBytes + 1;
using SendBuffer = std::array<std::uint8_t, SendBufferSize>;

// The lines of a send text, each in UTF-8.
using MemoLines = QList<QByteArray>;
MemoLines MemoLinesFrom(const QStringList& lines);

enum TMemoEscapeState : std::uint8_t {
    esText = 0,     // plain characters
    esEscape = 1,   // after a backslash
    esHex = 2,      // collecting two hexadecimal digits
    esComment = 3,  // rest of the line ignored
    esDateTime = 4, // date-time digit letters
};

// Where the encoder gets the time from, and how it formats it. The default
// reads the local clock and formats with the user's locale; tests put in a
// fixed clock and locale.
struct MemoClock
{
    std::function<QDateTime()> now; // empty: the local clock
    QLocale locale;                 // default: the user's locale

    // The local date and time, to the second.
    struct Moment
    {
        QDate date;
        QTime time;
    };
    Moment current() const;
    // The locale's long time (hours, minutes, seconds, in its order and with
    // its separators; no time zone) and short date, in UTF-8.
    QByteArray longTime(const QTime& time) const;
    QByteArray shortDate(const QDate& date) const;
};

// Encodes the lines into buffer and sets count to the number of bytes made
// (0 to 2049). userText1 is what "\U" inserts, userText2 what "\u" inserts.
// Never writes past the buffer's 2049 bytes, whatever the input; bytes past
// count are left as they were.
void EncodeMemoText(const MemoLines& memo, std::int32_t& count, const QString& userText1,
                    const QString& userText2, std::span<std::uint8_t, SendBufferSize> buffer,
                    const MemoClock& clock = {});

// Number of bytes the lines encode to; the bytes themselves are dropped.
std::int32_t MemoByteCount(const MemoLines& memo, const QString& userText1,
                           const QString& userText2, const MemoClock& clock = {});
