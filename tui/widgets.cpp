// Block, paragraph and list drawing.
#include "tui/widgets.hpp"

#include <string>

#include "tui/unicode.hpp"

namespace kel::tui {

namespace {

// One grapheme cluster with its cell width (1 or 2, since zero-width marks are merged) and its
// resolved style.
struct Glyph {
  std::string symbol;
  unsigned width;
  Style style;
};

// The graphemes of a line with their styles, marks joined to the glyph before them.
std::vector<Glyph> glyphs_of(const Line& line) {
  std::vector<Glyph> out;
  for (const auto& span : line.spans) {
    GraphemeReader reader(span.content);
    std::string_view cluster;
    unsigned width = 0;
    Style style = line.style.patch(span.style);
    while (reader.next(cluster, width)) {
      if (width == 0) {
        // A mark joins the previous glyph even across a span boundary and takes that glyph's
        // style; at the very start of a line it is dropped.
        if (!out.empty()) out.back().symbol += cluster;
        continue;
      }
      out.push_back(Glyph{std::string(cluster), width, style});
    }
  }
  return out;
}

// Greedy wrapping: a row breaks at its last blank (the blank is dropped, and so are the
// blanks that would start the next row), or inside a word longer than a whole row.
std::vector<std::vector<Glyph>> wrap_glyphs(std::vector<Glyph> glyphs, uint16_t width) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  auto is_blank = [](const Glyph& g) { return g.symbol == " "; };
  std::vector<std::vector<Glyph>> rows;
  std::vector<Glyph> row;
  unsigned used = 0;
  size_t last_blank = kNone;
  // Trailing blanks are trimmed before the row is stored; the carried word opens the next row, and
  // used is recounted from it.
  auto end_row = [&](std::vector<Glyph> carry) {
    while (!row.empty() && is_blank(row.back())) row.pop_back();
    rows.push_back(std::move(row));
    row = std::move(carry);
    used = 0;
    for (const auto& c : row) used += c.width;
    last_blank = kNone;
  };
  for (auto& g : glyphs) {
    if (g.width > width) continue;  // a wide glyph on a one-cell row cannot be shown
    if (used + g.width > width) {
      std::vector<Glyph> carry;
      // Width 4, "ab cd": at d the row holds a, b, blank, c. Then c is carried, the row is cut to
      // "ab", and d joins c on the next row. With no blank in the row, it breaks inside the word;
      // a blank that overflows just ends the row.
      if (!is_blank(g) && last_blank != kNone) {
        carry.assign(std::make_move_iterator(row.begin() + static_cast<long>(last_blank) + 1),
                     std::make_move_iterator(row.end()));
        row.resize(last_blank);
      }
      end_row(std::move(carry));
    }
    // Blanks that open the first row are kept as indentation; at the start of any later row they
    // are dropped.
    if (is_blank(g) && row.empty() && !rows.empty()) continue;
    if (is_blank(g)) last_blank = row.size();
    used += g.width;
    row.push_back(std::move(g));
  }
  // An empty line still gives one empty row, so it takes a row in the paragraph.
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

void draw_glyphs(const std::vector<Glyph>& row, Rect inner, uint16_t y, Alignment alignment,
                 Buffer& buf) {
  unsigned width = 0;
  for (const auto& g : row) width += g.width;
  uint32_t x = inner.x;
  // Centering uses half the spare cells, rounded down: 5 cells in a 10-wide area start 2 cells in.
  if (alignment == Alignment::Center && width < inner.width) x += (inner.width - width) / 2;
  for (const auto& g : row) {
    // A glyph that would cross the right edge ends the row, so no wide glyph is cut in half.
    if (x + g.width > inner.right()) break;
    buf.set_string(static_cast<uint16_t>(x), y, g.symbol, g.style, static_cast<uint16_t>(g.width));
    x += g.width;
  }
}

}  // namespace

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);
  if (borders == Borders::None) return;
  uint16_t l = area.x, t = area.y;
  auto r = static_cast<uint16_t>(area.right() - 1), b = static_cast<uint16_t>(area.bottom() - 1);
  // The loops count in 32 bits because with r at 65535 a 16-bit x <= r would always hold. In a
  // one-column area l equals r and the left corner wins.
  for (uint32_t x = l; x <= r; ++x) {
    auto ux = static_cast<uint16_t>(x);
    bool corner_l = x == l, corner_r = x == r;
    buf.set_string(ux, t, corner_l ? "┌" : corner_r ? "┐" : "─", border_style, 1);
    // A one-row area gets only its top border.
    if (b != t) buf.set_string(ux, b, corner_l ? "└" : corner_r ? "┘" : "─", border_style, 1);
  }
  for (uint32_t y = uint32_t{t} + 1; y < b; ++y) {
    buf.set_string(l, static_cast<uint16_t>(y), "│", border_style, 1);
    if (r != l) buf.set_string(r, static_cast<uint16_t>(y), "│", border_style, 1);
  }
  if (!title.spans.empty() && area.width > 2) {
    // The title starts after the left corner and is cut to width - 2 cells, so it never covers the
    // right corner.
    buf.set_line(l + 1, t, title, static_cast<uint16_t>(area.width - 2));
  }
}

Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buf) {
  // Without a block nothing is drawn and the content gets the whole area.
  if (!block) return area;
  block->render(area, buf);
  return block->inner(area);
}

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);
  Rect inner = render_block(block, area, buf);
  if (inner.is_empty()) return;
  uint32_t y = inner.y;
  // Each Line starts a new row; with wrap it may take several, and drawing stops at the inner
  // bottom.
  for (const auto& line : lines) {
    if (y >= inner.bottom()) break;
    if (!wrap) {
      draw_glyphs(glyphs_of(line), inner, static_cast<uint16_t>(y), alignment, buf);
      ++y;
      continue;
    }
    for (const auto& row : wrap_glyphs(glyphs_of(line), inner.width)) {
      if (y >= inner.bottom()) break;
      draw_glyphs(row, inner, static_cast<uint16_t>(y), alignment, buf);
      ++y;
    }
  }
}

void List::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);
  Rect inner = render_block(block, area, buf);
  if (inner.is_empty()) return;
  // Items are drawn from index 0 with no scrolling, so only the first inner.height of them appear.
  for (size_t i = 0; i < items.size() && i < inner.height; ++i) {
    auto y = static_cast<uint16_t>(inner.y + i);
    Rect row{inner.x, y, inner.width, 1};
    buf.set_style(row, items[i].style);
    uint16_t col = inner.x;
    for (const auto& span : items[i].spans) {
      if (col >= inner.right()) break;
      // set_string returns the next free column, and the room left to the edge caps each span.
      col = buf.set_string(col, y, span.content, span.style,
                           static_cast<uint16_t>(inner.right() - col));
    }
    // The highlight goes over the spans' own colours, so the selected row always stands out.
    if (selected && *selected == i) buf.set_style(row, highlight_style);
  }
}

}  // namespace kel::tui
