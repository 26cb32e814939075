// Styled text for widgets: spans of one style, lines of spans, and lines split from a text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"

namespace kel::tui {

struct Span {
  std::string content{};
  Style style{};

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
  Span(const char* text, Style s = {}) : content(text), style(s) {}
  Span(std::string_view text, Style s = {}) : content(text), style(s) {}

  friend bool operator==(const Span&, const Span&) = default;
};

// One line of spans. `style` lies under every span of the line (a paragraph applies it to the
// text cells, a list or a table cell to its whole row or cell).
struct Line {
  std::vector<Span> spans{};
  Style style{};

  Line() = default;
  Line(std::string text, Style s = {}) : style(s) { spans.emplace_back(std::move(text)); }
  Line(const char* text, Style s = {}) : style(s) { spans.emplace_back(text); }
  Line(std::string_view text, Style s = {}) : style(s) { spans.emplace_back(text); }
  Line(Span span, Style s = {}) : style(s) { spans.push_back(std::move(span)); }
  Line(std::vector<Span> s, Style line_style = {}) : spans(std::move(s)), style(line_style) {}

  // Cells the line takes when drawn.
  size_t width() const;
  // The text of all spans, unstyled.
  std::string text() const;

  friend bool operator==(const Line&, const Line&) = default;
};

enum class Alignment { Left, Center };

// The lines of `text`, one per line feed; a carriage return before a line feed belongs to the
// line end, and a line feed at the very end starts no further line. Each line gets `style`.
std::vector<Line> split_lines(std::string_view text, Style style = {});

}  // namespace kel::tui
