// Cell buffer writes; wide characters always keep their right half right beside them.
#include "tui/buffer.hpp"

#include <algorithm>

#include "tui/unicode.hpp"

namespace kel::tui {

namespace {
constexpr size_t kMaxSymbolBytes = 32;
}

void Buffer::resize(Rect area) {
  area_ = area;
  // Every cell becomes a default blank, width times height of them, so the old contents never
  // survive a resize.
  cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  for (auto& cell : cells_) {
    // A cell that already holds a single space keeps its string untouched; anything else,
    // including an empty right half, becomes one space.
    if (cell.symbol.size() != 1 || cell.symbol[0] != ' ') cell.symbol.assign(1, ' ');
    cell.fg = Color::Reset;
    cell.bg = Color::Reset;
    cell.bold = false;
  }
}

void Buffer::clear(Rect area) {
  Rect r = area.intersection(area_);
  for (uint32_t y = r.top(); y < r.bottom(); ++y) {
    for (uint32_t x = r.left(); x < r.right(); ++x) {
      // put() goes first so that a wide character this blank cuts in half loses its other half
      // too. reset() then drops the colours and bold, which an empty Style laid on by apply()
      // would leave in place.
      put(static_cast<uint16_t>(x), static_cast<uint16_t>(y), " ", 1, Style{});
      at(static_cast<uint16_t>(x), static_cast<uint16_t>(y)).reset();
    }
  }
}

void Buffer::put(uint16_t x, uint16_t y, std::string_view symbol, unsigned width,
                 const Style& style) {
  Cell& cell = at(x, y);
  // Overwriting half of a wide character leaves its other half as a blank.
  if (cell.is_continuation() && x > area_.x) at(x - 1, y).symbol.assign(1, ' ');
  uint32_t after = uint32_t{x} + width;
  // The cell just past this write is checked only while it lies inside the area.
  if (after < area_.right() && at(static_cast<uint16_t>(after), y).is_continuation()) {
    at(static_cast<uint16_t>(after), y).symbol.assign(1, ' ');
  }
  cell.symbol.assign(symbol);
  cell.apply(style);
  if (width == 2) {
    // x + 1 stays in the area because set_string stops before any wide character that would cross
    // its limit.
    Cell& right = at(x + 1, y);
    right.symbol.clear();
    right.apply(style);
  }
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                            uint16_t max_width) {
  // A start outside the area writes nothing and returns x unchanged.
  if (y < area_.top() || y >= area_.bottom() || x < area_.left() || x >= area_.right()) return x;
  uint32_t limit = std::min<uint32_t>(area_.right(), uint32_t{x} + max_width);
  GraphemeReader reader(text);
  std::string_view cluster;
  unsigned width = 0;
  uint32_t col = x;
  Cell* last = nullptr;
  while (reader.next(cluster, width)) {
    if (width == 0) {
      // A mark with nothing before it in this write has no cell to join and is dropped.
      if (last && last->symbol.size() + cluster.size() <= kMaxSymbolBytes) last->symbol += cluster;
      continue;
    }
    // With the area's right edge at 10, a wide character at column 9 gives 9 + 2 > 10, so the
    // write stops there and drops the rest of the text, narrow characters included.
    if (col + width > limit) break;
    put(static_cast<uint16_t>(col), y, cluster, width, style);
    last = &at(static_cast<uint16_t>(col), y);
    col += width;
  }
  return static_cast<uint16_t>(col);
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width) {
  uint32_t limit = uint32_t{x} + max_width;
  uint16_t col = x;
  for (const auto& span : line.spans) {
    if (col >= limit) break;
    // Each span gets only the width still left; patch() lays the span's own style over the line's.
    col = set_string(col, y, span.content, line.style.patch(span.style),
                     static_cast<uint16_t>(limit - col));
  }
  return col;
}

void Buffer::set_style(Rect area, const Style& style) {
  Rect r = area.intersection(area_);
  for (uint32_t y = r.top(); y < r.bottom(); ++y) {
    for (uint32_t x = r.left(); x < r.right(); ++x) {
      at(static_cast<uint16_t>(x), static_cast<uint16_t>(y)).apply(style);
    }
  }
}

std::string Buffer::row_text(uint16_t y) const {
  std::string out;
  if (y < area_.top() || y >= area_.bottom()) return out;
  for (uint32_t x = area_.left(); x < area_.right(); ++x) {
    // Right halves hold an empty symbol, so a wide character shows up once.
    out += at(static_cast<uint16_t>(x), y).symbol;
  }
  return out;
}

std::vector<std::string> Buffer::rows() const {
  std::vector<std::string> out;
  for (uint32_t y = area_.top(); y < area_.bottom(); ++y) {
    out.push_back(row_text(static_cast<uint16_t>(y)));
  }
  return out;
}

}  // namespace kel::tui
