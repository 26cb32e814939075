// Text, encoding and time helpers of the configuration loader.
#include "aws/config/text_util.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/file_read.hpp"

namespace kel::aws::config_internal {

namespace chrono = std::chrono;

std::string to_lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower on a negative char value is
  // undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Matching ignores case, so "True" and "FALSE" parse, while "1", "yes" or an empty string give
// none.
std::optional<bool> parse_bool(std::string_view s) {
  if (iequals(s, "true")) return true;
  if (iequals(s, "false")) return false;
  return std::nullopt;
}

std::string percent_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Only RFC 3986 unreserved characters pass; every other byte becomes %XX in uppercase hex,
    // e.g. a space gives "%20" and "/" gives "%2F", and each byte of a multibyte UTF-8 character
    // is encoded on its own.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string sha1_hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string; on success len is 20, giving 40 lowercase hex digits.
  if (EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

namespace {

// Reads exactly `n` digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // The digit check comes first because from_chars would also accept a leading '-', letting "-1"
    // pass as a two-digit field.
    if (!std::isdigit(static_cast<unsigned char>(s[pos + i]))) return false;
  }
  auto r = std::from_chars(s.data() + pos, s.data() + pos + n, value);
  if (r.ec != std::errc()) return false;
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<TimePoint> parse_timestamp(std::string_view text) {
  std::string_view s = trim(text);
  std::size_t pos = 0;
  CivilTime c;
  if (!read_digits(s, pos, 4, c.year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, c.month) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, c.day))
    return std::nullopt;
  // The date and the time must be separated by 'T', 't' or a single space.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, c.hour) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, c.minute) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, c.second))
    return std::nullopt;
  // Each fraction digit is weighted by scale, so ".25" gives 200 + 50 = 250 ms; digits past the
  // third meet a scale of 0 and add nothing, and a dot with no digits is refused.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int scale = 100;
    std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      c.fraction += chrono::milliseconds((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::string_view zone = s.substr(pos);
  // No zone, "Z", "z" and "UTC" all mean UTC; anything else must be a signed offset or the text is
  // refused.
  if (zone.empty() || zone == "Z" || zone == "z" || zone == "UTC") {
    // UTC
  } else if (zone[0] == '+' || zone[0] == '-') {
    std::size_t zp = 1;
    int oh, om;
    if (!read_digits(zone, zp, 2, oh)) return std::nullopt;
    // The colon is optional, so "+0530" and "+05:30" both give 5 h 30 min, "-01:00" gives minus
    // one hour, and any trailing characters are refused.
    if (zp < zone.size() && zone[zp] == ':') ++zp;
    if (!read_digits(zone, zp, 2, om) || zp != zone.size()) return std::nullopt;
    c.offset = chrono::hours(oh) + chrono::minutes(om);
    if (zone[0] == '-') c.offset = -c.offset;
  } else {
    return std::nullopt;
  }
  return utc_time(c);
}

std::string format_timestamp(TimePoint t) {
  // Flooring to seconds drops any fraction, and the result is always written as UTC with a
  // trailing "Z".
  auto secs = chrono::floor<chrono::seconds>(t);
  auto day = chrono::floor<chrono::days>(secs);
  chrono::year_month_day ymd{day};
  chrono::hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

bool is_region_name(std::string_view s) {
  // Only lowercase letters, digits and hyphens, 1 to 63 characters, not starting or ending with a
  // hyphen, are accepted: "us-east-1" passes, "US-EAST-1" does not.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (unsigned char c : s) {
    if (!(std::islower(c) || std::isdigit(c) || c == '-')) return false;
  }
  return true;
}

bool is_header_safe(std::string_view s) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at the NUL and
  // check only CR and LF.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path,
                                                      std::string_view kind,
                                                      std::uint64_t max_size) {
  // Reading the null device yields empty text rather than an error, and the size limit is passed
  // through as max_bytes.
  return platform::read_regular_file(
      path, {.max_bytes = max_size, .kind = kind, .null_device_is_empty = true});
}

}  // namespace kel::aws::config_internal
