/*
 * Turns send-text lines into code page 437 bytes with a small state machine. run decodes each
 * UTF-8 character and passes it to handle, which acts according to the current state: plain text,
 * escape, hexadecimal, comment or date-time. The state, the pending digits, the date fields and
 * the cached time and date texts belong to one Encoder, which lives for a single EncodeMemoText
 * call. Only a comment ends at the end of a line; every other state runs on into the next line.
 * MemoClock supplies and formats the time, and MemoByteCount runs the same encoder only to count
 * the bytes.
 */
#include "core/EscapeEncoder.h"

#include "core/Cp437.h"

#include <ctime>

MemoLines MemoLinesFrom(const QStringList& lines)
{
    MemoLines out;
    out.reserve(lines.size());
    for (const QString& l : lines)
        out.append(l.toUtf8());
    return out;
}

// ---- clock and locale

MemoClock::Moment MemoClock::current() const
{
    // A supplied now function replaces the local clock, which is how a fixed time gets in.
    if (now) {
        const QDateTime t = now();
        return {t.date(), t.time()};
    }
    // The C library's local time costs a fraction of QDateTime's, and a send
    // text may read the clock at every "\D".
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    // tm_year counts from 1900 and tm_mon from 0. tm_sec can be 60 for a leap second, which QTime
    // does not accept, so it is clamped to 59.
    return {QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
            QTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59))};
}

namespace {

// A time format without its time-zone fields: the locale's long format names
// the zone, which a device clock has no use for.
QString WithoutTimeZone(const QString& format)
{
    // A quote mark toggles literal text and is itself kept. Outside quotes every 't' is dropped,
    // and simplified then removes the spaces left behind, so "HH:mm:ss t" becomes "HH:mm:ss".
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u't')
            continue;
        out.append(c);
    }
    return out.simplified();
}

} // namespace

QByteArray MemoClock::longTime(const QTime& time) const
{
    return locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat))).toUtf8();
}

QByteArray MemoClock::shortDate(const QDate& date) const
{
    return locale.toString(date, QLocale::ShortFormat).toUtf8();
}

// ---- encoder

namespace {

// One Encoder is made for each encode call, so its state and its caches never leak from one send
// text into the next.
class Encoder
{
public:
    Encoder(std::int32_t& count, std::span<std::uint8_t, SendBufferSize> buffer,
            const QString& user1, const QString& user2, const MemoClock& clock)
        : count(count), buffer(buffer), user1(user1), user2(user2), clock(clock)
    {
    }

    void run(const MemoLines& memo)
    {
        // The caller's count is reset here, so the same variable can be passed in again for each
        // encoding.
        count = 0;
        for (const QByteArray& line : memo) {
            // A comment ends with its line. A backslash at the end of a line, by contrast, escapes
            // the first character of the next line.
            if (state == esComment)
                state = esText;
            for (qsizetype pos = 0; pos < line.size();) {
                char32_t cp;
                pos += Cp437::Utf8Char(line, pos, cp);
                handle(cp);
                // The limit is checked after each character. A whole-text escape can leave count
                // at up to 2049, and putAll stops it there.
                if (count >= MaxMemoBytes)
                    return;
            }
        }
        // Whatever is still pending at the end is dropped.
    }

private:
    void put(std::uint8_t b)
    {
        // A single-byte step starts below the limit, so this always fits; the
        // test keeps the buffer safe whatever a later change does.
        if (count < SendBufferSize)
            buffer[std::size_t(count++)] = b;
    }

    // A whole text in one step, cut at the end of the buffer.
    void putAll(const QByteArray& bytes)
    {
        for (char c : bytes) {
            if (count >= SendBufferSize)
                break;
            buffer[std::size_t(count++)] = std::uint8_t(c);
        }
    }

    static bool isHexDigit(char32_t c, std::uint8_t& value)
    {
        if (c >= '0' && c <= '9')
            value = std::uint8_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            value = std::uint8_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            value = std::uint8_t(c - 'a' + 10);
        else
            return false;
        return true;
    }

    void handle(char32_t c)
    {
        switch (state) {
        case esText:
            // A semicolon starts a comment only in plain text; "\;" sends the semicolon itself.
            if (c == ';')
                state = esComment;
            else if (c == '\\') {
                state = esEscape;
                // This clears the slots so that octal digits are collected from the first slot.
                pendingCount = 0;
            } else
                put(Cp437::FromCodePoint(c));
            break;
        case esEscape:
            escape(c);
            break;
        case esHex: {
            std::uint8_t v;
            // For example, "\x41" stores 4 and 1 and sends 4*16+1 = 0x41. If "\12x" has already
            // filled both slots, the next character only releases 0x12 and is itself dropped.
            if (isHexDigit(c, v) && pendingCount < 2)
                pending[pendingCount++] = v;
            if (pendingCount >= 2) {
                put(std::uint8_t(pending[0] * 16 + pending[1]));
                pendingCount = 0;
                state = esText;
            }
            break;
        }
        case esComment:
            break;
        case esDateTime:
            dateTime(c);
            break;
        }
    }

    void escape(char32_t c)
    {
        // For example, "\101" gives 1*64+0*8+1 = 65. The sum can exceed a byte: "\777" is 511,
        // which is sent as 255.
        if (c >= '0' && c <= '7') {
            if (pendingCount < 3)
                pending[pendingCount++] = std::uint8_t(c - '0');
            if (pendingCount == 3) {
                put(std::uint8_t(pending[0] * 64 + pending[1] * 8 + pending[2]));
                pendingCount = 0;
                state = esText;
            }
            return;
        }
        if (c == '$' || c == 'X' || c == 'x') {
            // Octal digits typed so far become the first hexadecimal digits.
            state = esHex;
            return;
        }
        // Any other character ends the escape and discards pending octal digits, so "\1n" sends
        // only 0x0A.
        state = esText;
        pendingCount = 0;
        switch (c) {
        case 'B': case 'b': put(0x08); break;
        case 'F': case 'f': put(0x0C); break;
        case 'N': case 'n': put(0x0A); break;
        case 'R': case 'r': put(0x0D); break;
        case 'T': case 't': put(0x09); break;
        case '\\': put(0x5C); break;
        case ';': put(0x3B); break;
        case '"': put(0x22); break;
        case '\'': put(0x27); break;
        // The fields are saved here; the letters that follow in esDateTime each pick one digit
        // from them.
        case 'D': case 'd': {
            // One reading of the clock: date and time from two readings
            // could straddle midnight and be a day apart.
            const MemoClock::Moment now = clock.current();
            const QDate& d = now.date;
            const QTime& t = now.time;
            year = std::uint16_t(d.year());
            month = std::uint16_t(d.month());
            day = std::uint16_t(d.day());
            hour = std::uint16_t(t.hour());
            minute = std::uint16_t(t.minute());
            second = std::uint16_t(t.second());
            state = esDateTime;
            break;
        }
        case 'H': case 'h': {
            const QTime t = clock.current().time;
            if (t != timeShown) { // formatting is slow; the clock rarely moves within a text
                timeText = clock.longTime(t);
                timeShown = t;
            }
            putAll(timeText);
            break;
        }
        case 'J': case 'j': {
            const QDate d = clock.current().date;
            if (d != dateShown) {
                dateText = clock.shortDate(d);
                dateShown = d;
            }
            putAll(dateText);
            break;
        }
        case 'U':
            // The user texts are converted on each use, one byte per character, just like plain
            // text.
            putAll(Cp437::FromUtf8(user1.toUtf8()));
            break;
        case 'u':
            putAll(Cp437::FromUtf8(user2.toUtf8()));
            break;
        default:
            // Unknown escape: the backslash is dropped, the character sent.
            put(Cp437::FromCodePoint(c));
            break;
        }
    }

    void dateTime(char32_t c)
    {
        // Each letter sends one ASCII digit. For hour 17, "H" sends '1' and "h" sends '7'; for
        // month 9, "M" sends '0' and "m" sends '9'. "Y" and "y" take only the last two digits of
        // the year.
        auto digit = [this](unsigned v) { put(std::uint8_t('0' + v)); };
        switch (c) {
        case 'Y': digit((year % 100) / 10); break;
        case 'y': digit(year % 10); break;
        case 'M': digit(month / 10); break;
        case 'm': digit(month % 10); break;
        case 'D': digit(day / 10); break;
        case 'd': digit(day % 10); break;
        case 'H': digit(hour / 10); break;
        case 'h': digit(hour % 10); break;
        case 'N': digit(minute / 10); break;
        case 'n': digit(minute % 10); break;
        case 'S': digit(second / 10); break;
        case 's': digit(second % 10); break;
        default:
            // Ends the sequence and is itself dropped.
            state = esText;
            break;
        }
    }

    std::int32_t& count;
    std::span<std::uint8_t, SendBufferSize> buffer;
    const QString& user1;
    const QString& user2;
    const MemoClock& clock;

    // These fields persist across lines and are reset only because each call makes a new Encoder.
    TMemoEscapeState state = esText;
    std::uint8_t pending[3] = {};
    int pendingCount = 0;
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A default QTime or QDate is never equal to a real reading, so the first "\H" or "\J" always
    // formats.
    QTime timeShown;
    QByteArray timeText;
    QDate dateShown;
    QByteArray dateText;
};

} // namespace

void EncodeMemoText(const MemoLines& memo, std::int32_t& count, const QString& userText1,
                    const QString& userText2, std::span<std::uint8_t, SendBufferSize> buffer,
                    const MemoClock& clock)
{
    // This temporary Encoder binds to the caller's count and buffer, and all of its output goes
    // through them.
    Encoder(count, buffer, userText1, userText2, clock).run(memo);
}

std::int32_t MemoByteCount(const MemoLines& memo, const QString& userText1,
                           const QString& userText2, const MemoClock& clock)
{
    // The scratch contents are never read, only the count, so the buffer needs no initial values.
    SendBuffer scratch;
    std::int32_t count = 0;
    EncodeMemoText(memo, count, userText1, userText2, scratch, clock);
    return count;
}
