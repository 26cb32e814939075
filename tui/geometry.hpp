// Cell geometry of the terminal: positions, sizes and rectangles, in unsigned 16-bit cells.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kel::tui {

struct Position {
  uint16_t x = 0;
  uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
  uint16_t width = 0;
  uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle of cells with its origin at the top left. Edges are computed in 32 bits so that a
// rectangle near the end of the 16-bit range never wraps around.
struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  uint32_t left() const { return x; }
  uint32_t top() const { return y; }
  uint32_t right() const { return uint32_t{x} + width; }
  uint32_t bottom() const { return uint32_t{y} + height; }
  uint32_t area() const { return uint32_t{width} * height; }
  bool is_empty() const { return width == 0 || height == 0; }
  bool contains(Position p) const {
    return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
  }

  // The rectangle shrunk by `margin` cells on every side; empty when the margin eats it whole.
  Rect inner(uint16_t margin) const {
    uint32_t twice = uint32_t{margin} * 2;
    if (width < twice || height < twice) {
      return Rect{static_cast<uint16_t>(std::min<uint32_t>(x + margin, 0xffff)),
                  static_cast<uint16_t>(std::min<uint32_t>(y + margin, 0xffff)), 0, 0};
    }
    return Rect{static_cast<uint16_t>(x + margin), static_cast<uint16_t>(y + margin),
                static_cast<uint16_t>(width - twice), static_cast<uint16_t>(height - twice)};
  }

  // The overlap of two rectangles; empty (at this one's origin) when they do not meet.
  Rect intersection(const Rect& o) const {
    uint32_t l = std::max(left(), o.left()), t = std::max(top(), o.top());
    uint32_t r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r <= l || b <= t) return Rect{x, y, 0, 0};
    return Rect{static_cast<uint16_t>(l), static_cast<uint16_t>(t), static_cast<uint16_t>(r - l),
                static_cast<uint16_t>(b - t)};
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kel::tui
