// Formatting and parsing of the AWS date forms, in UTC, without the C library's time zone.
#include "aws/time_format.hpp"

#include <array>
#include <cstdio>

namespace kel::aws {

namespace {

using namespace std::chrono;

// Abbreviated names indexed by value: kWeekdays by the C weekday encoding (0 is Sunday) and
// kMonths by month number minus one.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A moment broken into UTC fields to the second. weekday uses the same 0-is-Sunday numbering as
// kWeekdays.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  unsigned weekday;
};

// floor rather than truncation, so a moment before 1970 falls in the previous day with a
// non-negative time of day: one millisecond before the epoch gives 1969-12-31 23:59:59.
Civil civil(TimePoint t) {
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return {int(ymd.year()),
          unsigned(ymd.month()),
          unsigned(ymd.day()),
          unsigned(hms.hours().count()),
          unsigned(hms.minutes().count()),
          unsigned(hms.seconds().count()),
          weekday{day}.c_encoding()};
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  // Checks the bounds before reading and refuses any non-digit, so "1a" fails. At most four digits
  // are read, which cannot overflow an int.
  if (pos + width > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

constexpr TimePoint kEarliest = sys_days{year{1} / January / 1};
// The last millisecond of 9999-12-31.
constexpr TimePoint kLatest = sys_days{year{9999} / December / 31} + days{1} - milliseconds{1};

}  // namespace

TimePoint to_time_point(system_clock::time_point t) {
  // floor, so a clock reading before the epoch rounds down, not toward zero.
  return floor<milliseconds>(t);
}

std::optional<TimePoint> utc_time(const CivilTime& c) {
  // Second 60 is let through and simply adds a second, so 23:59:60 becomes the next day's
  // 00:00:00. day up to 31 is only a coarse check; ymd.ok() below refuses dates like February 30.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 ||
      c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 60 ||
      c.fraction < milliseconds{0} || c.fraction >= seconds{1}) {
    return std::nullopt;
  }
  // std::chrono::year wraps past 32767; a week bounds any offset two digits of hours can write.
  if (c.year < 0 || c.year > 10000 || abs(c.offset) > days{7}) return std::nullopt;
  // Years 0 and 10000 pass here because the offset can bring them back into range.
  // 10000-01-01T00:30+01:00 is 9999-12-31T23:30Z, so valid_date judges only the final moment.
  year_month_day ymd{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}};
  if (!ymd.ok()) return std::nullopt;
  // The offset is subtracted: 12:00 at "+02:00" is 10:00 UTC.
  TimePoint t =
      sys_days{ymd} + hours{c.hour} + minutes{c.minute} + seconds{c.second} + c.fraction - c.offset;
  return valid_date(t);
}

std::optional<TimePoint> valid_date(TimePoint t) {
  if (t < kEarliest || t > kLatest) return std::nullopt;
  return t;
}

// Milliseconds are dropped because civil floors to whole seconds. The 16-character stamp fits the
// buffer for any four-digit year.
std::string amz_date(TimePoint t) {
  Civil c = civil(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02u%02u%02uZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

std::string http_date(TimePoint t) {
  Civil c = civil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02u:%02u:%02u GMT", kWeekdays[c.weekday], c.day,
                kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
  return buf;
}

std::optional<TimePoint> parse_http_date(std::string_view s) {
  // "Tue, 02 Jan 2024 12:30:45 GMT"
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  int d, y, h, mi, sec;
  if (!digits(s, 5, 2, d) || !digits(s, 12, 4, y) || !digits(s, 17, 2, h) ||
      !digits(s, 20, 2, mi) || !digits(s, 23, 2, sec)) {
    return std::nullopt;
  }
  int mo = 0;
  // The month names must match exactly and are case-sensitive, so "jan" leaves mo at 0.
  for (int i = 0; i < 12; ++i) {
    if (s.substr(8, 3) == kMonths[i]) mo = i + 1;
  }
  if (mo == 0) return std::nullopt;
  std::optional<TimePoint> t = utc_time({y, mo, d, h, mi, sec});
  // The weekday must agree with the date: "Mon, 02 Jan 2024" is refused because that day is a
  // Tuesday.
  if (!t || s.substr(0, 3) != kWeekdays[civil(*t).weekday]) return std::nullopt;
  return t;
}

std::optional<TimePoint> parse_iso8601(std::string_view s) {
  CivilTime c;
  // Twenty characters is the minimum: nineteen for the date and time, plus at least "Z".
  if (s.size() < 20 || !digits(s, 0, 4, c.year) || s[4] != '-' || !digits(s, 5, 2, c.month) ||
      s[7] != '-' || !digits(s, 8, 2, c.day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, c.hour) || s[13] != ':' || !digits(s, 14, 2, c.minute) || s[16] != ':' ||
      !digits(s, 17, 2, c.second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // scale goes 100, 10, 1, then 0, so digits after the third add nothing: ".1239" gives 123 ms,
    // cut off rather than rounded.
    int millis = 0, scale = 100;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      millis += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot with no digits after it is refused.
    if (pos == start) return std::nullopt;
    c.fraction = milliseconds{millis};
  }
  std::string_view zone = s.substr(pos);
  // The rest of the text must be "Z", "z" or exactly ±hh:mm. A trailing space, or a fraction that
  // runs to the end with no zone, fails the size check.
  if (zone != "Z" && zone != "z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) ||
        zone[3] != ':' || !digits(zone, 4, 2, om)) {
      return std::nullopt;
    }
    // The sign applies to the whole sum: "-05:30" is -330 minutes.
    c.offset = hours{oh} + minutes{om};
    if (zone[0] == '-') c.offset = -c.offset;
  }
  return utc_time(c);
}

}  // namespace kel::aws
