// The pieces of the Modbus server's frame log: the time stamp, the line and the
// one-line append. The server (ModbusServer.h) decides when a line is written and
// holds the lock that keeps the lines of its connections whole.
//
// A line: time stamp; kind; peer address; count; bytes as hex digits, CRLF.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace modbus {

inline constexpr const char* DefaultLogTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// Formats a local date and time. Pattern letters (any case):
//   y / yy, yyyy    year, two or four digits
//   m / mm          month (minutes when the letter before was an hour),
//   mmm / mmmm      its name
//   d / dd          day, ddd / dddd the weekday's name,
//   ddddd / dddddd  the whole date, short ("mm/dd/yyyy") or long
//                   ("dddd, mmmm d, yyyy")
//   h / hh          hour, 0-23, or 1-12 when the next a before another hour
//                   starts am/pm, a/p or ampm
//   n / nn          minutes
//   s / ss          seconds
//   z / zzz         milliseconds
//   t / tt          the time, short ("hh:nn") or long ("hh:nn:ss")
//   c               the short date, then a blank and the long time unless
//                   the time is midnight sharp
//   am/pm, a/p      "am" or "pm", "a" or "p", in the letter case written
//   ampm            "AM" or "PM"
// Text in single or double quotes is copied without the quotes; every other
// character is copied as it stands (the date and time separators are / and :).
std::string FormatLogTime(const std::string& pattern, std::chrono::system_clock::time_point when);

// "<stamp>; <kind>; <peer>; <count>; <HEX>\r\n"
std::string FormatLogLine(const std::string& stamp, const std::string& kind, const std::string& peer,
                          int32_t count, std::span<const uint8_t> bytes);

// Opens path for appending (creating it when missing), writes line, closes it.
// Throws std::ios_base::failure when the file cannot be opened or written; the
// file is closed on every path.
void AppendLineToFile(const std::string& path, const std::string& line);

} // namespace modbus
