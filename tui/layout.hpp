// Constraint layout: splits a rectangle into rows or columns by lengths, minimums and
// percentages, and the centred popup rectangle every dialog uses.
//
// How cells are shared out along the split axis (total T after the margin and the spacing):
//  1. Length(n) and Min(n) get n cells.
//  2. The percentages together get round(T * sum(p) / 100) cells (halves round up), each first
//     floor(T * p / 100); the cells left over go one by one to the largest remainders, the
//     earlier constraint first on a tie. So 50/50 of 81 gives 41 and 40, and 20/60/20 of 24
//     gives 5, 14 and 5.
//  3. Cells still free go to the Min constraints in equal shares (the earlier ones take the
//     odd cells); with no Min they all go to the last constraint.
//  4. When the demands exceed T, percentages give up cells first, from the last one back;
//     then whatever sticks out past the end is cut off (the last areas shrink, down to empty).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "tui/geometry.hpp"

namespace kel::tui {

struct Length {
  uint16_t n = 0;
};
struct Min {
  uint16_t n = 0;
};
struct Percentage {
  uint16_t p = 0;
};
using Constraint = std::variant<Length, Min, Percentage>;

enum class Direction { Vertical, Horizontal };

class Layout {
 public:
  Layout(Direction direction, std::vector<Constraint> constraints)
      : direction_(direction), constraints_(std::move(constraints)) {}
  static Layout vertical(std::vector<Constraint> constraints) {
    return Layout(Direction::Vertical, std::move(constraints));
  }
  static Layout horizontal(std::vector<Constraint> constraints) {
    return Layout(Direction::Horizontal, std::move(constraints));
  }

  // Cells kept free on every side of the area before it is split.
  Layout& margin(uint16_t cells) {
    margin_ = cells;
    return *this;
  }
  // Cells left free between neighbouring areas.
  Layout& spacing(uint16_t cells) {
    spacing_ = cells;
    return *this;
  }

  // One area per constraint, in order.
  std::vector<Rect> split(Rect area) const;

 private:
  Direction direction_;
  std::vector<Constraint> constraints_;
  uint16_t margin_ = 0;
  uint16_t spacing_ = 0;
};

// The sizes the rules above give for `total` cells (spacing excluded).
std::vector<uint16_t> share_cells(const std::vector<Constraint>& constraints, uint16_t total);

// A rectangle of `percent_x` per cent of the width and `percent_y` per cent of the height of
// `area`, centred in it (a 3-way percentage split in each direction).
Rect centered_rect(uint16_t percent_x, uint16_t percent_y, Rect area);

}  // namespace kel::tui
