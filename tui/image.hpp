// Pictures drawn with half-block characters: each cell shows "▀" with the upper pixel as its
// foreground and the lower pixel as its background.
//
// Fitting: the picture is measured in font pixels of a cell (8 x 16 unless told otherwise) and
// only ever scaled down, keeping its aspect ratio, until it fits the area; a picture that fits
// already keeps its size, so small icons stay crisp instead of turning into large blurs. It
// stands at the top-left corner of the area. Each half-cell is the average of the pixels it
// covers, laid over black where the picture is transparent.
#pragma once

#include <cstdint>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"

namespace kel::tui {

// A decoded picture: width x height pixels of RGBA, rows from the top.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba{};
};

// The pixel size of a font cell.
inline constexpr Size kDefaultFontCell{8, 16};

// Cells (columns, rows) the picture takes when fitted into an area of `cells`.
Size fitted_cells(const Picture& picture, Size cells, Size font = kDefaultFontCell);

// A picture fitted into an area: the colours of the upper and lower half of each cell it takes,
// row by row. Making it reads every pixel once; drawing it reads none.
struct HalfBlocks {
  Size cells{};  // the area it was fitted into
  Size font = kDefaultFontCell;
  uint16_t columns = 0;
  uint16_t rows = 0;
  std::vector<Style> styles{};  // columns x rows
};

HalfBlocks fit_half_blocks(const Picture& picture, Size cells, Size font = kDefaultFontCell);

struct HalfBlockImage {
  const HalfBlocks& blocks;

  void render(Rect area, Buffer& buf) const;
};

struct Image {
  const Picture& picture;
  Size font = kDefaultFontCell;

  void render(Rect area, Buffer& buf) const;
};

}  // namespace kel::tui
