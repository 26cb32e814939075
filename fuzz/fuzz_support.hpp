// What the fuzz targets share: a check that stops the run with a message (a broken property is
// a crash to libFuzzer, like a memory error), and a reader that draws choices from the input's
// bytes the same way on every run of the same input.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::fuzz {

[[noreturn]] inline void fail_check(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define KEL_FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::kel::fuzz::fail_check(#cond, __FILE__, __LINE__))

inline std::string_view as_text(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes choices from the front of the input; once the bytes run out every choice is 0.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}

  uint8_t byte() {
    if (bytes_.empty()) return 0;
    auto b = static_cast<uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  uint32_t below(uint32_t bound) {
    uint32_t v = byte();
    v = (v << 8) | byte();
    return bound == 0 ? 0 : v % bound;
  }
  bool flag() { return (byte() & 1) != 0; }
  // A string of at most `max` bytes, its length taken first.
  std::string text(std::size_t max) {
    std::size_t n = below(static_cast<uint32_t>(max + 1));
    n = std::min(n, bytes_.size());
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }
  std::string_view rest() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// The parts of an input separated by lines of "====", so that seeds of several files stay
// readable text.
inline std::vector<std::string_view> split_parts(std::string_view text, std::size_t max_parts) {
  static constexpr std::string_view kSeparator = "\n====\n";
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    std::size_t at = text.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(text);
  parts.resize(max_parts);
  return parts;
}

// The four digits of a year at `at` in a date text, none when they are not digits there.
inline std::optional<int> year_digits(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  int year = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    year = year * 10 + (text[i] - '0');
  }
  return year;
}

// The calendar year (UTC) of a time point.
// Any sys_time precision: a nanosecond clock cannot hold the years a reader accepts.
template <class Duration>
int year_of(std::chrono::sys_time<Duration> t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::year_month_day(day).year());
}

}  // namespace kel::fuzz
