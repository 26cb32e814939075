// The date forms of the AWS wire formats: the SigV4 stamp, HTTP dates (Last-Modified,
// Expires) and ISO 8601 times of XML answers, and the range every date read from a server or a
// file must fall in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kel::aws {

// A moment to the millisecond. The system clock's own nanoseconds hold only the years 1678 to
// 2262, so a date outside them would wrap (an expiry in 1500 would read as 2084); milliseconds
// hold every date a server or a file can write.
using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

// The reading of the system clock as a TimePoint.
TimePoint to_time_point(std::chrono::system_clock::time_point t);

// A UTC date and time as written, with the fraction of its second and the offset from UTC that
// the text gave ("+02:00" is +120 minutes).
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::chrono::milliseconds fraction{0};
  std::chrono::minutes offset{0};
};

// The moment `c` names; none when a field is out of its range or the moment falls outside the
// years 0001 to 9999. A leap second reads as the first second of the next minute.
std::optional<TimePoint> utc_time(const CivilTime& c);
// `t` when it falls in the years 0001 to 9999; none otherwise.
std::optional<TimePoint> valid_date(TimePoint t);

// "20240102T123045Z"
std::string amz_date(TimePoint t);
// "Tue, 02 Jan 2024 12:30:45 GMT" (IMF-fixdate)
std::string http_date(TimePoint t);

// IMF-fixdate only, as "Tue, 02 Jan 2024 12:30:45 GMT"; none for anything else.
std::optional<TimePoint> parse_http_date(std::string_view text);
// "2024-01-02T12:30:45Z", with an optional fraction of a second (kept to the millisecond)
// and "Z" or a "+hh:mm" / "-hh:mm" offset.
std::optional<TimePoint> parse_iso8601(std::string_view text);

}  // namespace kel::aws
