// Line splitting and counting of the text preview.
#include "app/handlers/preview/lines.hpp"

#include <algorithm>

#include "app/state.hpp"

namespace kel {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character, so
// counting these bytes counts characters.
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Characters of a line once its tabs are expanded.
std::size_t expanded_length(std::string_view line) {
  std::size_t column = 0;
  for (char c : line) {
    if (c == '\t') {
      // A tab jumps to the next multiple of kTabWidth: from column 3 it adds 5, reaching 8, and
      // from column 8 it adds 8, reaching 16.
      column += kTabWidth - column % kTabWidth;
    } else if (starts_char(c)) {
      ++column;
    }
  }
  return column;
}

}  // namespace

std::optional<std::string> next_owned_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) {
    std::string line(text.substr(pos));
    pos = text.size();
    return line;
  }
  std::size_t stop = end;
  // A carriage return is dropped only right before a line feed; a carriage return at the very end
  // of the text stays in the line.
  if (stop > pos && text[stop - 1] == '\r') --stop;
  std::string line(text.substr(pos, stop - pos));
  pos = end + 1;
  return line;
}

std::size_t count_preview_lines(const TextPreview& preview) {
  const std::size_t width = preview.wrap_width;
  std::string_view text = preview.text;
  std::size_t total = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > pos && text[end - 1] == '\r') {
      --end;
    }
    if (width == 0) {
      ++total;
    } else {
      std::size_t chars = expanded_length(text.substr(pos, end - pos));
      // This is a rounded-up division with at least one run: 170 characters at width 80 give 3,
      // and an empty line gives 1.
      total += std::max<std::size_t>(1, (chars + width - 1) / width);
    }
    pos = next;
  }
  // Empty text still counts as one display line when wrapping is on, but as 0 with width 0.
  if (width > 0 && total == 0) return 1;
  return total;
}

void scroll_preview_down(AppState& app) {
  if (!app.text_preview) return;
  const std::size_t lines = count_preview_lines(*app.text_preview);
  const std::size_t last = lines > 0 ? lines - 1 : 0;
  if (app.text_preview->scroll < last) ++app.text_preview->scroll;
}

std::size_t count_text_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // A final line feed ends a line without starting a new one: "a\nb" gives 2, and "a\n" gives 1.
  return text.back() == '\n' ? feeds : feeds + 1;
}

}  // namespace kel
