// Table drawing.
#include "tui/table.hpp"

namespace kel::tui {

namespace {

// Styles go on in layers: row, then the cell's line over its column, then each span, and the
// highlight last so it covers them all.
void draw_row(const Row& row, const std::vector<Rect>& columns, Rect line, const Style* highlight,
              Buffer& buf) {
  buf.set_style(line, row.style);
  // Cells beyond the number of columns are not drawn.
  for (size_t c = 0; c < row.cells.size() && c < columns.size(); ++c) {
    Rect cell{columns[c].x, line.y, columns[c].width, 1};
    if (cell.is_empty()) continue;
    const Line& content = row.cells[c];
    buf.set_style(cell, content.style);
    uint16_t x = cell.x;
    for (const auto& span : content.spans) {
      if (x >= cell.right()) break;
      // The returned x is where the next span starts; the width limit stops text at the column's
      // right edge.
      x = buf.set_string(x, cell.y, span.content, span.style,
                         static_cast<uint16_t>(cell.right() - x));
    }
  }
  if (highlight) buf.set_style(line, *highlight);
}

}  // namespace

void Table::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);
  Rect inner = render_block(block, area, buf);
  if (inner.is_empty()) return;
  // The columns are split once on the first inner line, and each row reuses their x and width.
  std::vector<Rect> columns = Layout::horizontal(widths)
                                  .spacing(column_spacing)
                                  .split(Rect{inner.x, inner.y, inner.width, 1});
  uint32_t y = inner.y;
  if (header) {
    draw_row(*header, columns, Rect{inner.x, static_cast<uint16_t>(y), inner.width, 1}, nullptr,
             buf);
    ++y;
  }
  // A 32-bit y cannot wrap; rows stop at the inner bottom, and `selected` counts data rows only,
  // without the header.
  for (size_t i = 0; i < rows.size() && y < inner.bottom(); ++i, ++y) {
    Rect line{inner.x, static_cast<uint16_t>(y), inner.width, 1};
    draw_row(rows[i], columns, line, selected && *selected == i ? &highlight_style : nullptr, buf);
  }
}

}  // namespace kel::tui
