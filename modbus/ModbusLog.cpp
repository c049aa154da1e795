#include "ModbusLog.h"

#include "ModbusTypes.h"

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

void appendNumber(std::string& out, int value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[noreturn]] void throwIo(const std::string& what, const std::string& path, int err)
{
    throw std::ios_base::failure(what + " " + path + ": " + std::strerror(err),
                                 std::error_code(err, std::generic_category()));
}

} // namespace

std::string FormatLogTime(const std::string& pattern, std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    const int millis = static_cast<int>(
        (duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000 + 1000) % 1000);
    std::tm t{};
    localtime_r(&seconds, &t);

    std::string out;
    bool afterHour = false; // an m right after an hour field means minutes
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
        std::size_t run = 1;
        while (i + run < pattern.size() && lower(pattern[i + run]) == l)
            ++run;
        bool isHour = false;
        switch (l) {
        case 'y':
            if (run <= 2)
                appendNumber(out, (t.tm_year + 1900) % 100, 2);
            else
                appendNumber(out, t.tm_year + 1900, 4);
            break;
        case 'm':
            if (afterHour && run <= 2)
                appendNumber(out, t.tm_min, static_cast<int>(run));
            else if (run <= 2)
                appendNumber(out, t.tm_mon + 1, static_cast<int>(run));
            else
                out += run == 3 ? MonthShort[t.tm_mon] : MonthLong[t.tm_mon];
            break;
        case 'd':
            if (run <= 2)
                appendNumber(out, t.tm_mday, static_cast<int>(run));
            else
                out += run == 3 ? DayShort[t.tm_wday] : DayLong[t.tm_wday];
            break;
        case 'h':
            appendNumber(out, t.tm_hour, run >= 2 ? 2 : 1);
            isHour = true;
            break;
        case 'n':
            appendNumber(out, t.tm_min, run >= 2 ? 2 : 1);
            break;
        case 's':
            appendNumber(out, t.tm_sec, run >= 2 ? 2 : 1);
            break;
        case 'z':
            appendNumber(out, millis, run >= 2 ? 3 : 1);
            break;
        default:
            out.append(run, c);
            i += run;
            continue; // separators do not end the "right after an hour" state
        }
        afterHour = isHour;
        i += run;
    }
    return out;
}

std::string FormatLogLine(const std::string& stamp, const std::string& kind, const std::string& peer,
                          int32_t count, std::span<const uint8_t> bytes)
{
    std::string line;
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
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        throwIo("Cannot open log file", path, errno);
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const int writeErr = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written)
        throwIo("Cannot write log file", path, writeErr ? writeErr : EIO);
    if (!closed)
        throwIo("Cannot write log file", path, errno ? errno : EIO);
}

} // namespace modbus
