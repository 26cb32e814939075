// Styled text helpers.
#include "tui/text.hpp"

#include "tui/unicode.hpp"

namespace kel::tui {

// Each span is measured on its own by display_width, so grapheme clusters never join across span
// boundaries.
size_t Line::width() const {
  size_t w = 0;
  for (const auto& span : spans) w += display_width(span.content);
  return w;
}

std::string Line::text() const {
  std::string out;
  for (const auto& span : spans) out += span.content;
  return out;
}

std::vector<Line> split_lines(std::string_view text, Style style) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    size_t stop = end;
    // Only a CR right before an LF is cut: "a\r\nb" gives "a" and "b", while a final "a\r" with no
    // LF keeps its CR. An empty text gives no lines, and "\n" gives one empty line.
    if (end < text.size() && stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(std::string(text.substr(start, stop - start)), style);
    start = next;
  }
  return lines;
}

}  // namespace kel::tui
