// Size, width and time formatting for the screens.
#include "ui/helpers.hpp"

#include <cstdio>
#include <ctime>

#include "platform/text.hpp"

namespace kel::ui {

namespace {
// A UTF-8 continuation byte has the bit pattern 10xxxxxx; every other byte starts a character.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::string format_size(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024.0, kGiB = kMiB * 1024.0;
  // Below 1024 the exact count is shown with no decimals, e.g. 1023 gives "1023 B".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  const char* unit = " KB";
  // Units are picked by powers of two, largest first: 1536 bytes is under 1 << 20, falls to the KB
  // branch and prints "1.50 KB".
  if (bytes >= (std::uint64_t{1} << 30)) {
    value /= kGiB;
    unit = " GB";
  } else if (bytes >= (std::uint64_t{1} << 20)) {
    value /= kMiB;
    unit = " MB";
  } else {
    value /= kKiB;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", value, unit);
  return text;
}

std::string truncate_text(std::string_view text, std::size_t max_width) {
  // Widths are counted in characters through char_count, not bytes, so multibyte names fit the
  // same cells.
  if (text::char_count(text) <= max_width) return std::string(text);
  // Three characters are kept for the dots: a 10-character text at width 8 keeps 5 characters plus
  // "...".
  std::size_t keep = max_width < 3 ? 0 : max_width - 3;
  // byte_offset_of_char turns the character count into a byte offset, so the cut never falls
  // inside a character.
  std::string out(text.substr(0, text::byte_offset_of_char(text, keep)));
  out += "...";
  return out;
}

std::string truncate_middle(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Head gets half - 1 bytes and tail half - 2, so with the dots the result is 2 * half bytes: for
  // 20, 9 + 3 + 8 = 20. Below 4 both parts are empty and only the dots remain.
  std::size_t half = max_bytes / 2;
  std::size_t head = half >= 1 ? half - 1 : 0;
  std::size_t tail = half >= 2 ? half - 2 : 0;
  while (head > 0 && is_continuation_byte(text[head])) --head;
  // Like the head end above, the tail start moves forward past continuation bytes, so both pieces
  // keep whole characters and can only shrink.
  std::size_t tail_start = text.size() - tail;
  while (tail_start < text.size() && is_continuation_byte(text[tail_start])) ++tail_start;
  std::string out(text.substr(0, head));
  out += "...";
  out += text.substr(tail_start);
  return out;
}

std::string format_local_time(const UtcDateTime& when) {
  std::time_t seconds = static_cast<std::time_t>(when.seconds);
  std::tm local{};
  // A time localtime_r cannot convert gives an empty string.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

std::string pad_right(std::string text, std::size_t width) {
  std::size_t chars = text::char_count(text);
  // Padding counts characters, so "é" (2 bytes) padded to 3 gets two blanks; longer texts are
  // returned whole, not cut.
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

std::string pad_left(std::string text, std::size_t width) {
  std::size_t chars = text::char_count(text);
  if (chars < width) text.insert(0, width - chars, ' ');
  return text;
}

}  // namespace kel::ui
