// The basic widgets: bordered blocks, paragraphs, lists and clearing an area. Each is a plain
// record drawn with `render(area, buffer)`; none keeps state between frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace kel::tui {

enum class Borders : uint8_t { None, All };

// A box drawn with ┌─┐│└┘, its title written into the top border right after the corner and
// cut before the other one. The title lies over the border, so it takes the border style
// where its own spans set nothing.
struct Block {
  Line title{};  // no spans: no title
  Borders borders = Borders::All;
  Style border_style{};
  Style style{};  // laid over the whole block area, border included

  // The area inside the borders.
  Rect inner(Rect area) const { return borders == Borders::All ? area.inner(1) : area; }
  void render(Rect area, Buffer& buf) const;
};

// Lines of styled spans. `style` covers the whole area (block included); lines beyond the
// bottom and cells beyond the right edge are cut, unless `wrap` breaks long lines at blanks
// (or inside a word that is longer than the width).
struct Paragraph {
  std::vector<Line> lines{};
  Style style{};
  Alignment alignment = Alignment::Left;
  bool wrap = false;
  std::optional<Block> block{};

  void render(Rect area, Buffer& buf) const;
};

// One line per item from the top. An item's line style covers its whole row; the `selected`
// row gets `highlight_style` over that.
struct List {
  std::vector<Line> items{};
  Style style{};
  std::optional<Block> block{};
  std::optional<size_t> selected{};
  Style highlight_style{};

  void render(Rect area, Buffer& buf) const;
};

// Blanks an area (default style), so that a popup does not show what lies beneath.
struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

// Draws the block when there is one and returns the area left for the content.
Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buf);

}  // namespace kel::tui
