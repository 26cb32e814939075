// Half-block rendering of pictures.
#include "tui/image.hpp"

#include <algorithm>
#include <cmath>

namespace kel::tui {

namespace {

struct Fit {
  uint32_t columns = 0;
  uint32_t half_rows = 0;  // pixel rows of the cell grid: two per cell row
};

Fit fit(const Picture& picture, Size cells, Size font) {
  // An empty picture, an empty area or a font too short to split into two halves gives a fit of
  // zero columns and zero rows.
  if (picture.width == 0 || picture.height == 0 || cells.width == 0 || cells.height == 0 ||
      font.width == 0 || font.height < 2) {
    return {};
  }
  double avail_w = static_cast<double>(cells.width) * font.width;
  double avail_h = static_cast<double>(cells.height) * font.height;
  // The scale is capped at 1, so a picture is never enlarged. For example, 160 x 64 pixels in 10 x
  // 2 cells of 8 x 16 pixels leaves 80 x 32 pixels of room, so the scale is 0.5.
  double scale = std::min({1.0, avail_w / picture.width, avail_h / picture.height});
  double w = picture.width * scale, h = picture.height * scale;
  auto columns = static_cast<uint32_t>(std::lround(w / font.width));
  // Continuing that example, 80 / 8 gives 10 columns, and 32 / 8 gives 4 half rows, which is 2
  // cell rows.
  auto half_rows = static_cast<uint32_t>(std::lround(h / (font.height / 2.0)));
  // The lower bound of 1 keeps a picture that rounds to nothing visible as one cell, and the upper
  // bound keeps the fit inside the area.
  return Fit{std::clamp<uint32_t>(columns, 1, cells.width),
             std::clamp<uint32_t>(half_rows, 1, uint32_t{cells.height} * 2)};
}

// The average colour of the pixels under one sample of a grid of `cols` x `rows`, laid over
// black.
Color sample(const Picture& p, uint32_t col, uint32_t row, uint32_t cols, uint32_t rows) {
  // Integer bounds split the picture exactly across the grid, so every pixel falls under exactly
  // one sample.
  uint64_t x0 = uint64_t{col} * p.width / cols, x1 = uint64_t{col + 1} * p.width / cols;
  uint64_t y0 = uint64_t{row} * p.height / rows, y1 = uint64_t{row + 1} * p.height / rows;
  // When the grid is finer than the picture, each sample still covers at least one pixel.
  x1 = std::max(x1, x0 + 1);
  y1 = std::max(y1, y0 + 1);
  uint64_t r = 0, g = 0, b = 0, n = 0;
  for (uint64_t y = y0; y < y1 && y < p.height; ++y) {
    const uint8_t* px = p.rgba.data() + (y * p.width + x0) * 4;
    for (uint64_t x = x0; x < x1 && x < p.width; ++x, px += 4) {
      // Each channel is weighted by alpha, and the sum is divided by n * 255. A fully transparent
      // pixel therefore counts as black, and adding d / 2 rounds to the nearest value.
      r += uint64_t{px[0]} * px[3];
      g += uint64_t{px[1]} * px[3];
      b += uint64_t{px[2]} * px[3];
      ++n;
    }
  }
  if (n == 0) return Color::rgb(0, 0, 0);
  uint64_t d = n * 255;
  return Color::rgb(static_cast<uint8_t>((r + d / 2) / d), static_cast<uint8_t>((g + d / 2) / d),
                    static_cast<uint8_t>((b + d / 2) / d));
}

}  // namespace

Size fitted_cells(const Picture& picture, Size cells, Size font) {
  Fit f = fit(picture, cells, font);
  // The half rows are rounded up to cells. An odd count leaves the last row's lower half with no
  // pixels.
  return Size{static_cast<uint16_t>(f.columns), static_cast<uint16_t>((f.half_rows + 1) / 2)};
}

HalfBlocks fit_half_blocks(const Picture& picture, Size cells, Size font) {
  HalfBlocks out{cells, font, 0, 0, {}};
  // Pixel data shorter than width x height x 4 bytes gives zero columns and zero rows, so nothing
  // is drawn.
  if (picture.rgba.size() < uint64_t{picture.width} * picture.height * 4) return out;
  Fit f = fit(picture, cells, font);
  out.columns = static_cast<uint16_t>(f.columns);
  out.rows = static_cast<uint16_t>((f.half_rows + 1) / 2);
  out.styles.reserve(size_t{out.columns} * out.rows);
  for (uint32_t half = 0; half < f.half_rows; half += 2) {
    for (uint32_t col = 0; col < f.columns; ++col) {
      out.styles.push_back(Style{sample(picture, col, half, f.columns, f.half_rows),
                                 half + 1 < f.half_rows
                                     ? sample(picture, col, half + 1, f.columns, f.half_rows)
                                     : Color::Reset,
                                 false});
    }
  }
  return out;
}

void HalfBlockImage::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  // The blocks are clipped to the area. The style index below still strides by blocks.columns, so
  // the rows stay aligned when columns are cut.
  const uint16_t columns = std::min(blocks.columns, area.width);
  const uint16_t rows = std::min(blocks.rows, area.height);
  for (uint16_t row = 0; row < rows; ++row) {
    for (uint16_t col = 0; col < columns; ++col) {
      buf.set_string(static_cast<uint16_t>(area.x + col), static_cast<uint16_t>(area.y + row), "▀",
                     blocks.styles[size_t{row} * blocks.columns + col], 1);
    }
  }
}

void Image::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  // The picture is fitted again to the clipped area on every render, which reads every pixel each
  // time; a HalfBlockImage over blocks from fit_half_blocks avoids that.
  HalfBlockImage{fit_half_blocks(picture, Size{area.width, area.height}, font)}.render(area, buf);
}

}  // namespace kel::tui
