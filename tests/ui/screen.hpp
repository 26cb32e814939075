// Drawing the application state into an in-memory screen, and checks on whole rows of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "tui/buffer.hpp"
#include "tui/frame.hpp"
#include "tui/unicode.hpp"
#include "ui/draw.hpp"

namespace kel::testing {

struct Screen {
  tui::Buffer buffer;
  std::optional<tui::Position> cursor;

  std::string row(std::uint16_t y) const { return buffer.row_text(y); }
  const tui::Cell& cell(std::uint16_t x, std::uint16_t y) const { return buffer.at(x, y); }
  // The first row holding `text`, or none.
  std::optional<std::uint16_t> find(std::string_view text) const {
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
      if (row(y).find(text) != std::string::npos) return y;
    }
    return std::nullopt;
  }
  bool contains(std::string_view text) const { return find(text).has_value(); }
  // Column of the first cell of `text` in row y (counted in cells), or none.
  std::optional<std::uint16_t> column_of(std::uint16_t y, std::string_view text) const {
    std::string r = row(y);
    auto at = r.find(text);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint16_t>(tui::display_width(std::string_view(r).substr(0, at)));
  }
};

template <class DrawFn>
Screen render_with(std::uint16_t width, std::uint16_t height, DrawFn&& draw) {
  Screen s{tui::Buffer(tui::Rect{0, 0, width, height}), std::nullopt};
  tui::Frame frame(s.buffer);
  draw(frame);
  s.cursor = frame.cursor();
  return s;
}

inline Screen render(AppState& app, std::uint16_t width, std::uint16_t height) {
  return render_with(width, height, [&](tui::Frame& f) { ui::draw_screen(f, app); });
}

// `text` padded with blanks to `width` cells.
inline std::string pad(std::string text, std::size_t width) {
  std::size_t w = tui::display_width(text);
  if (w < width) text.append(width - w, ' ');
  return text;
}
inline std::string repeat(std::string_view text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}
// A bordered row: "│", the content padded to width - 2 cells, "│".
inline std::string boxed(std::string content, std::size_t width) {
  return "│" + pad(std::move(content), width - 2) + "│";
}
// A top border with a title, `width` cells wide.
inline std::string top_border(std::string title, std::size_t width) {
  std::size_t w = tui::display_width(title);
  return "┌" + title + repeat("─", width - 2 - w) + "┐";
}
inline std::string bottom_border(std::size_t width) {
  return "└" + repeat("─", width - 2) + "┘";
}
// `text` centred in `width` cells as the toolkit centres it (the odd cell goes right).
inline std::string centered(std::string text, std::size_t width) {
  std::size_t w = tui::display_width(text);
  std::size_t left = w < width ? (width - w) / 2 : 0;
  return pad(std::string(left, ' ') + text, width);
}

// Proves the expected row is on the screen at all, then that it stands at row y.
#define EXPECT_ROW(screen, y, expected)                                                        \
  do {                                                                                         \
    const std::string expected_row_ = (expected);                                              \
    ASSERT_TRUE((screen).contains(expected_row_))                                              \
        << "missing row: " << expected_row_ << "\nrow " << (y) << ":     " << (screen).row(y); \
    EXPECT_EQ((screen).row(y), expected_row_);                                                 \
  } while (0)

inline void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

inline bool has_style(const tui::Cell& c, tui::Color fg, tui::Color bg, bool bold) {
  return c.fg == fg && c.bg == bg && c.bold == bold;
}

}  // namespace kel::testing
