// The cell buffer a frame is drawn into: one grapheme, colours and boldness per cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/geometry.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace kel::tui {

// Text reaches a cell through Buffer::set_string, which keeps control characters out; code
// that sets `symbol` itself takes that duty on.
struct Cell {
  // One grapheme as UTF-8; empty for the right half of a wide character to its left.
  std::string symbol = " ";
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  bool bold = false;

  bool is_continuation() const { return symbol.empty(); }
  void apply(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    bold = bold || style.bold;
  }
  void reset() { *this = Cell{}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

// Cells addressed in absolute coordinates of `area()`. Writes are clipped to the area; every
// control character and bidirectional control written becomes U+FFFD, and a wide character that
// would stick out past the right edge of the write is left out.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area) { resize(area); }

  Rect area() const { return area_; }
  // Takes a new area with every cell blank.
  void resize(Rect area);
  // Blanks every cell.
  void reset();
  // Blanks the cells of `area` (clipped to the buffer).
  void clear(Rect area);

  bool contains(uint16_t x, uint16_t y) const { return area_.contains({x, y}); }
  // The cell at (x, y), which must lie inside the area.
  Cell& at(uint16_t x, uint16_t y) { return cells_[index(x, y)]; }
  const Cell& at(uint16_t x, uint16_t y) const { return cells_[index(x, y)]; }

  // Writes `text` from (x, y) in at most `max_width` cells, laying `style` over each cell
  // written. Returns the column after the last cell written.
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                      uint16_t max_width = 0xffff);
  // Writes the spans of `line` one after the other, each with the line's style under its own.
  uint16_t set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width = 0xffff);
  // Lays `style` over every cell of `area` (clipped to the buffer).
  void set_style(Rect area, const Style& style);

  // Row y as text (wide characters once, their right halves add nothing).
  std::string row_text(uint16_t y) const;
  // Every row as text, top to bottom.
  std::vector<std::string> rows() const;

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  size_t index(uint16_t x, uint16_t y) const {
    return size_t{static_cast<uint16_t>(y - area_.y)} * area_.width + (x - area_.x);
  }
  void put(uint16_t x, uint16_t y, std::string_view symbol, unsigned width, const Style& style);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace kel::tui
