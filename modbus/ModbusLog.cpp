/*
 * Formats time stamps from a letter pattern, builds semicolon-separated log lines and appends them
 * to a file. FormatLogTime splits a time point into local calendar fields plus milliseconds, then
 * formatInto walks the pattern. It expands each run of one letter, copies quoted text as is, and
 * recurses into the fixed date and time patterns for c, t and long d runs. FormatLogLine joins
 * stamp, kind, peer, count and hex text and ends with CRLF. AppendLineToFile opens, writes and
 * closes the file for each line, raising std::ios_base::failure with the errno code.
 */
#include "ModbusLog.h"

#include "ModbusTypes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ios>
#include <system_error>

namespace modbus {

namespace {

const char* const MonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const MonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const DayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const DayLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads with leading zeros up to width but never cuts: 5 at width 2 gives "05", and 2024 at width 2
// stays "2024".
void appendNumber(std::string& out, int value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// ASCII only, so the result does not depend on the locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[noreturn]] void throwIo(const std::string& what, const std::string& path, int err)
{
    throw std::ios_base::failure(what + " " + path + ": " + std::strerror(err),
                                 std::error_code(err, std::generic_category()));
}

// The settings behind the letters that stand for a whole date or time. They
// are fixed, not the machine's locale, so that every log reads alike.
constexpr const char* ShortDateFormat = "mm/dd/yyyy";
constexpr const char* LongDateFormat = "dddd, mmmm d, yyyy";
constexpr const char* ShortTimeFormat = "hh:nn";
constexpr const char* LongTimeFormat = "hh:nn:ss";
constexpr const char* TimeAMString = "AM";
constexpr const char* TimePMString = "PM";

// Only s is lowered, so word must be written in lower case; false when s ends before word does.
bool startsWithNoCase(const std::string& s, std::size_t at, const char* word)
{
    for (std::size_t k = 0; word[k]; ++k)
        if (at + k >= s.size() || lower(s[at + k]) != word[k])
            return false;
    return true;
}

// Length of the am/pm, a/p or ampm marker at position at, 0 when none.
std::size_t dayHalfMarker(const std::string& pattern, std::size_t at)
{
    if (startsWithNoCase(pattern, at, "am/pm"))
        return 5;
    if (startsWithNoCase(pattern, at, "a/p"))
        return 3;
    if (startsWithNoCase(pattern, at, "ampm"))
        return 4;
    return 0;
}

// An hour is on the 12-hour clock when the next a (outside quotes) before
// another hour starts a day-half marker.
bool twelveHourClock(const std::string& pattern, std::size_t from)
{
    // Quoted text is skipped, and an a that starts no marker ends the search with false. "hh:nn
    // am/pm" is on the 12-hour clock, while "hh 'am/pm'" is not.
    char quote = 0;
    for (std::size_t i = from; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (lower(c) == 'h') {
            return false;
        } else if (lower(c) == 'a') {
            return dayHalfMarker(pattern, i) != 0;
        }
    }
    return false;
}

struct TimeParts {
    std::tm t;
    int millis;
};

// An unclosed quote copies the rest of the pattern literally.
void formatInto(std::string& out, const std::string& pattern, const TimeParts& when)
{
    const std::tm& t = when.t;
    char lastLetter = 0; // an m right after an hour field means minutes
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? pattern.size() : end;
            out.append(pattern, i + 1, stop - i - 1);
            i = end == std::string::npos ? stop : end + 1;
            continue;
        }
        const char l = lower(c);
        if (l == 'a') {
            // am/pm and a/p keep the letter case written in the pattern.
            const std::size_t marker = dayHalfMarker(pattern, i);
            const bool pm = t.tm_hour >= 12;
            if (marker == 5)
                out.append(pattern, pm ? i + 3 : i, 2);
            else if (marker == 3)
                out.append(pattern, pm ? i + 2 : i, 1);
            else if (marker == 4)
                out += pm ? TimePMString : TimeAMString;
            else
                out += c;
            // An a that starts no marker is copied as written and moves one character on.
            i += std::max<std::size_t>(marker, 1);
            lastLetter = 'a';
            continue;
        }
        // Runs ignore case, so "Hh" counts as one run of two.
        std::size_t run = 1;
        while (i + run < pattern.size() && lower(pattern[i + run]) == l)
            ++run;
        // Any run of two or more pads to two digits, so "hhh" prints like "hh".
        const int width = run >= 2 ? 2 : 1;
        switch (l) {
        case 'c':
            formatInto(out, ShortDateFormat, when);
            // The time part is left out only at exactly midnight with zero milliseconds.
            if (t.tm_hour || t.tm_min || t.tm_sec || when.millis) {
                out += ' ';
                formatInto(out, LongTimeFormat, when);
            }
            break;
        case 'y':
            // "y" and "yy" give two digits and longer runs give four: 2024 with "yy" gives "24".
            if (run <= 2)
                appendNumber(out, (t.tm_year + 1900) % 100, 2);
            else
                appendNumber(out, t.tm_year + 1900, 4);
            break;
        // Only a run of one or two m right after an hour field means minutes. "hh:mm" gives
        // minutes because ':' is no letter and leaves lastLetter at 'h', while "mmm" is always a
        // month name.
        case 'm':
            if (lastLetter == 'h' && run <= 2)
                appendNumber(out, t.tm_min, width);
            else if (run <= 2)
                appendNumber(out, t.tm_mon + 1, width);
            else
                out += run == 3 ? MonthShort[t.tm_mon] : MonthLong[t.tm_mon];
            break;
        case 'd':
            // One or two d give the day of month, three or four the day name, five the short date
            // and six or more the long date.
            if (run <= 2)
                appendNumber(out, t.tm_mday, width);
            else if (run <= 4)
                out += run == 3 ? DayShort[t.tm_wday] : DayLong[t.tm_wday];
            else
                formatInto(out, run == 5 ? ShortDateFormat : LongDateFormat, when);
            break;
        case 'h': {
            // On the 12-hour clock hour 0 becomes 12 and hour 13 becomes 1.
            int hour = t.tm_hour;
            if (twelveHourClock(pattern, i + run))
                hour = hour % 12 == 0 ? 12 : hour % 12;
            appendNumber(out, hour, width);
            break;
        }
        case 'n':
            appendNumber(out, t.tm_min, width);
            break;
        case 's':
            appendNumber(out, t.tm_sec, width);
            break;
        case 'z':
            // Two or more z pad to three digits: 7 ms prints "007".
            appendNumber(out, when.millis, run >= 2 ? 3 : 1);
            break;
        case 't':
            formatInto(out, run == 1 ? ShortTimeFormat : LongTimeFormat, when);
            break;
        // Any other character run, unknown letters included, is copied unchanged.
        default:
            out.append(run, c);
            break;
        }
        // Every letter resets lastLetter, so an unknown letter between an hour and m makes m a
        // month.
        if (l >= 'a' && l <= 'z')
            lastLetter = l;
        i += run;
    }
}

} // namespace

std::string FormatLogTime(const std::string& pattern, std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    TimeParts parts{};
    // The added 1000 keeps time points before the epoch in 0..999: -1 ms gives 999.
    parts.millis = static_cast<int>((duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000 + 1000) % 1000);
    // Uses the machine's local time zone.
    localtime_r(&seconds, &parts.t);
    std::string out;
    formatInto(out, pattern, parts);
    return out;
}

std::string FormatLogLine(const std::string& stamp, const std::string& kind, const std::string& peer,
                          int32_t count, std::span<const uint8_t> bytes)
{
    std::string line;
    // Only a size hint for the separators, count digits and CRLF; the string still grows if it
    // needs more.
    line.reserve(stamp.size() + kind.size() + peer.size() + 24 + bytes.size() * 2);
    line += stamp;
    line += "; ";
    line += kind;
    line += "; ";
    line += peer;
    line += "; ";
    line += std::to_string(count);
    line += "; ";
    line += BytesToHexText(bytes);
    line += "\r\n";
    return line;
}

void AppendLineToFile(const std::string& path, const std::string& line)
{
    // Appends and creates the file when absent; binary mode keeps the CRLF untranslated.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        throwIo("Cannot open log file", path, errno);
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // errno is saved before fclose can overwrite it. The file is closed even after a failed write,
    // and a write error is reported ahead of a close error, with EIO when errno is 0.
    const int writeErr = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written)
        throwIo("Cannot write log file", path, writeErr ? writeErr : EIO);
    if (!closed)
        throwIo("Cannot write log file", path, errno ? errno : EIO);
}

} // namespace modbus
