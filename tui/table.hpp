// A table: an optional header row and rows of one-line cells in columns sized by constraints.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace kel::tui {

// One row of cells. `style` covers the whole row (the gaps between columns too); each cell's
// line style covers its whole column, and its spans' styles their own text.
struct Row {
  std::vector<Line> cells{};
  Style style{};
};

struct Table {
  std::optional<Row> header{};  // drawn on the first line, with no gap below it
  std::vector<Row> rows{};      // drawn from the first on; rows below the bottom are not drawn
  std::vector<Constraint> widths{};
  uint16_t column_spacing = 1;
  Style style{};
  std::optional<Block> block{};
  std::optional<size_t> selected{};  // this row gets `highlight_style` over its own styles
  Style highlight_style{};

  void render(Rect area, Buffer& buf) const;
};

}  // namespace kel::tui
