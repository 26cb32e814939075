// Half-block pictures: fitting into an area, the colours of the cells, and a round trip from
// PNG bytes through the decoder to the cells.
#include "tui/image.hpp"

#include <gtest/gtest.h>

#include "tui/image_codec.hpp"

namespace kel::tui {
namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A picture whose quadrants have one colour each.
Picture quadrants(uint32_t w, uint32_t h, Rgba tl, Rgba tr, Rgba bl, Rgba br) {
  Picture p{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Rgba c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
      uint8_t* px = &p.rgba[(size_t{y} * w + x) * 4];
      px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = c.a;
    }
  }
  return p;
}

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

TEST(ImageFit, ScalesDownOnlyAndKeepsTheAspectRatio) {
  struct Case {
    uint32_t w, h;
    Size area, cells;
  };
  const std::vector<Case> cases = {
      {16, 16, {10, 10}, {2, 1}},       // fits already: one cell per 8 x 16 pixels
      {640, 480, {80, 30}, {80, 30}},   // exactly the size of the area
      {640, 480, {40, 40}, {40, 15}},   // halved to fit the width
      {640, 480, {200, 10}, {27, 10}},  // cut to fit the height: 213 x 160 pixels
      {1, 1, {5, 5}, {1, 1}},           // never less than one cell
      {1000, 10, {20, 20}, {20, 1}},   {16, 16, {0, 4}, {0, 0}}, {0, 0, {4, 4}, {0, 0}},
  };
  for (const auto& c : cases) {
    Picture p{c.w, c.h, std::vector<uint8_t>(size_t{c.w} * c.h * 4)};
    EXPECT_EQ(fitted_cells(p, c.area), c.cells) << c.w << "x" << c.h;
  }
}

TEST(ImageRender, UpperPixelIsForegroundAndLowerIsBackground) {
  Picture p = quadrants(16, 16, kRed, kGreen, kBlue, kWhite);
  Buffer b(Rect{0, 0, 6, 3});
  Image{p}.render(Rect{1, 1, 5, 2}, b);
  EXPECT_EQ(b.at(1, 1), (Cell{"▀", Color::rgb(255, 0, 0), Color::rgb(0, 0, 255), false}));
  EXPECT_EQ(b.at(2, 1), (Cell{"▀", Color::rgb(0, 255, 0), Color::rgb(255, 255, 255), false}));
  // The picture stands at the top left; the rest of the area is untouched.
  EXPECT_EQ(b.rows(), (std::vector<std::string>{"      ", " ▀▀   ", "      "}));
}

TEST(ImageRender, AveragesPixelsAndLaysTransparencyOverBlack) {
  // 64 x 64 pixels shrunk into 2 cells: each half-cell averages one 32 x 32 quadrant.
  Picture p = quadrants(64, 64, Rgba{255, 255, 255, 128}, Rgba{200, 100, 0, 255},
                        Rgba{255, 255, 255, 255}, Rgba{0, 0, 255, 255});
  // Half of the lower right quadrant is transparent: it averages to half its blue.
  for (uint32_t y = 48; y < 64; ++y) {
    for (uint32_t x = 32; x < 64; ++x) p.rgba[(size_t{y} * 64 + x) * 4 + 3] = 0;
  }
  Buffer b(Rect{0, 0, 2, 1});
  Image{p}.render(Rect{0, 0, 2, 1}, b);
  EXPECT_EQ(b.at(0, 0).fg, Color::rgb(128, 128, 128));
  EXPECT_EQ(b.at(0, 0).bg, Color::rgb(255, 255, 255));
  EXPECT_EQ(b.at(1, 0).fg, Color::rgb(200, 100, 0));
  EXPECT_EQ(b.at(1, 0).bg, Color::rgb(0, 0, 128));
}

TEST(ImageRender, AnOddNumberOfHalfRowsLeavesTheLastBackgroundDefault) {
  Picture p = quadrants(8, 8, kRed, kRed, kRed, kRed);
  Buffer b(Rect{0, 0, 3, 3});
  Image{p}.render(b.area(), b);
  EXPECT_EQ(b.at(0, 0), (Cell{"▀", Color::rgb(255, 0, 0), Color::Reset, false}));
  EXPECT_EQ(b.at(0, 1), Cell{});
}

TEST(ImageRender, PngRoundTripReachesTheCells) {
  Picture original = quadrants(16, 32, kRed, kGreen, kBlue, kWhite);
  auto png = encode_png(original);
  ASSERT_TRUE(png) << png.error().message();
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  auto decoded = decode_image(*png);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->width, 16u);
  EXPECT_EQ(decoded->height, 32u);
  EXPECT_EQ(decoded->rgba, original.rgba);
  Buffer b(Rect{0, 0, 4, 4});
  Image{*decoded}.render(b.area(), b);
  // 16 x 32 pixels: 2 columns, 4 half-rows, 2 rows; red over red, then blue over blue.
  EXPECT_EQ(b.at(0, 0), (Cell{"▀", Color::rgb(255, 0, 0), Color::rgb(255, 0, 0), false}));
  EXPECT_EQ(b.at(1, 0), (Cell{"▀", Color::rgb(0, 255, 0), Color::rgb(0, 255, 0), false}));
  EXPECT_EQ(b.at(0, 1), (Cell{"▀", Color::rgb(0, 0, 255), Color::rgb(0, 0, 255), false}));
  EXPECT_EQ(b.at(1, 1), (Cell{"▀", Color::rgb(255, 255, 255), Color::rgb(255, 255, 255), false}));
  EXPECT_EQ(b.at(2, 0), Cell{});
}

}  // namespace
}  // namespace kel::tui
