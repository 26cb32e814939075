// The image preview: titles, the loading and failure texts, the picture drawn from its PNG
// bytes with half blocks at two terminal sizes, and redraws from the picture kept at the first.
#include "ui/preview/image.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "screen.hpp"
#include "tui/image.hpp"
#include "tui/image_cache.hpp"
#include "tui/image_codec.hpp"

namespace kel::ui {
namespace {

using testing::boxed;
using testing::centered;
using testing::pad;
using testing::render;
using testing::top_border;
using tui::Color;

// A picture whose upper half is red and lower half blue.
tui::Picture two_colours(std::uint32_t w, std::uint32_t h) {
  // The buffer is RGBA, four bytes a pixel, sized in std::size_t so w * h * 4 is not formed in 32
  // bits. Green stays at the zero it starts with, and with an odd height the middle row falls in
  // the blue half.
  tui::Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t{y} * w + x) * 4];
      bool top = y < h / 2;
      px[0] = top ? 255 : 0;
      px[2] = top ? 0 : 255;
      px[3] = 255;
    }
  }
  return p;
}

// The picture is stored as PNG bytes. A failed encode is reported, but the test goes on with empty
// bytes. The 640 x 480 dimensions are only what the title shows and need not match the picture.
AppState showing(const tui::Picture& picture) {
  AppState app;
  app.mode = AppMode::ImagePreview;
  auto png = tui::encode_png(picture);
  EXPECT_TRUE(png.has_value());
  app.image_preview = ImagePreview{"cat.png", png.value_or(std::vector<std::uint8_t>{}),
                                   preview_source::Local{"/home/u/cat.png"},
                                   std::pair<std::uint32_t, std::uint32_t>{640, 480}};
  return app;
}

// Dimensions add "[640x480]" followed by two spaces before the source. Loading overrides whatever
// preview is kept, and with neither the title is generic.
TEST(ImagePreview, Titles) {
  AppState app = showing(two_colours(4, 4));
  EXPECT_EQ(image_preview_title(app), " cat.png [640x480]  (Local) ");
  app.image_preview->dimensions.reset();
  app.image_preview->source = preview_source::S3{"img/cat.png", "bkt"};
  EXPECT_EQ(image_preview_title(app), " cat.png (S3: bkt) ");
  app.image_loading = true;
  EXPECT_EQ(image_preview_title(app), " Loading Image... ");
  app.image_loading = false;
  app.image_preview.reset();
  EXPECT_EQ(image_preview_title(app), " Image Preview ");
}

// A 1600-pixel square is drawn with half blocks, each cell taking two pixel rows as its foreground
// and background. It fills the content height, 19 rows at 80 x 24 and 33 at 120 x 40, so it takes
// 38 and 66 columns. It starts at the area's top-left corner, and every other cell of the area
// stays blank.
TEST(ImagePreview, PictureFittedIntoTheContentAreaAtTwoSizes) {
  const tui::Picture picture = two_colours(1600, 1600);
  struct Case {
    std::uint16_t width, height;
    tui::Rect content;  // inside the 90 % window, above its footer
  };
  // The content sits one cell inside the window border. The 72-cell window at column 4 gives
  // column 5 and 70 cells; the 108-cell window at column 6 gives column 7 and 106.
  const Case cases[] = {{80, 24, {5, 2, 70, 19}}, {120, 40, {7, 3, 106, 33}}};
  for (const auto& c : cases) {
    AppState app = showing(picture);
    auto s = render(app, c.width, c.height);
    ASSERT_TRUE(s.contains(" cat.png [640x480]  (Local) "));
    tui::Size cells = tui::fitted_cells(picture, {c.content.width, c.content.height});
    // A square picture in cells of 8 x 16 pixels is twice as many columns as rows wide.
    EXPECT_EQ(cells.height, c.content.height) << c.width;
    EXPECT_EQ(cells.width, 2 * cells.height) << c.width;
    for (std::uint16_t y = 0; y < c.content.height; ++y) {
      for (std::uint16_t x = 0; x < c.content.width; ++x) {
        const tui::Cell& cell = s.cell(c.content.x + x, c.content.y + y);
        bool inside = x < cells.width && y < cells.height;
        ASSERT_EQ(cell.symbol, inside ? "▀" : " ") << x << "," << y << " @" << c.width;
      }
    }
    // Both halves of the top-left cell come from the red upper half, and both halves of the
    // bottom-right cell from the blue lower half, so fg and bg match in each.
    const tui::Cell& top = s.cell(c.content.x, c.content.y);
    EXPECT_EQ(top.fg, Color::rgb(255, 0, 0));
    EXPECT_EQ(top.bg, Color::rgb(255, 0, 0));
    const tui::Cell& bottom = s.cell(c.content.x + cells.width - 1, c.content.y + cells.height - 1);
    EXPECT_EQ(bottom.fg, Color::rgb(0, 0, 255));
    EXPECT_EQ(bottom.bg, Color::rgb(0, 0, 255));
    // The footer takes the row right below the content, centred between the borders and dark grey.
    // The cyan border stands one column left of the content.
    const std::uint16_t footer_y = c.content.y + c.content.height;
    EXPECT_ROW(s, footer_y,
               pad(std::string(c.content.x - 1, ' ') +
                       boxed(centered(" Image Preview | Esc Close ", c.content.width),
                             c.content.width + 2),
                   c.width));
    EXPECT_EQ(s.cell(*s.column_of(footer_y, "Esc"), footer_y).fg, Color::DarkGray);
    EXPECT_EQ(s.cell(c.content.x - 1, c.content.y).fg, Color::Cyan);
  }
}

// The decoded picture is kept with the preview after the first frame, so redraws neither reread
// png_data nor depend on the size last drawn.
TEST(ImagePreview, RedrawsComeFromThePictureKeptAtTheFirstFrame) {
  const tui::Picture picture = two_colours(1600, 1600);
  AppState app = showing(picture);
  auto first = render(app, 80, 24);
  ASSERT_TRUE(first.contains("▀"));
  // Were the PNG bytes decoded again, these would show the failure text.
  app.image_preview->png_data = {1, 2, 3, 4};
  EXPECT_EQ(render(app, 80, 24).buffer, first.buffer);
  // A new size is fitted again from the kept picture, as a fresh preview would draw it.
  AppState fresh = showing(picture);
  // Refitting from the kept picture at 120 x 40 matches a fresh preview's frame, and going back to
  // 80 x 24 reproduces the first frame exactly.
  EXPECT_EQ(render(app, 120, 40).buffer, render(fresh, 120, 40).buffer);
  EXPECT_EQ(render(app, 80, 24).buffer, first.buffer);

  // A loaded preview hands its decoded picture over, so even its first frame decodes nothing.
  AppState loaded = showing(picture);
  loaded.image_preview->png_data.clear();
  // With drawing already set, the empty png_data is never decoded and the first frame still
  // matches.
  loaded.image_preview->drawing = std::make_shared<tui::PictureCache>(picture);
  EXPECT_EQ(render(loaded, 80, 24).buffer, first.buffer);
}

// 16 x 32 pixels fill exactly 2 x 2 cells of 8 x 16 pixels and are not enlarged to the area, so
// row 4 below is empty.
TEST(ImagePreview, SmallPictureKeepsItsSize) {
  AppState app = showing(two_colours(16, 32));  // 2 x 2 cells
  auto s = render(app, 80, 24);
  ASSERT_TRUE(s.contains("▀▀"));
  EXPECT_ROW(s, 2, pad("    │▀▀" + std::string(68, ' ') + "│", 80));
  EXPECT_ROW(s, 3, pad("    │▀▀" + std::string(68, ' ') + "│", 80));
  EXPECT_ROW(s, 4, pad("    " + boxed("", 72), 80));
}

// While loading, three centred lines go on rows 2, 4 and 6 with blanks between them, the first in
// yellow.
TEST(ImagePreview, LoadingAndFailureTexts) {
  AppState app;
  app.mode = AppMode::ImagePreview;
  app.image_loading = true;
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 1, pad("    " + top_border(" Loading Image... ", 72), 80));
  EXPECT_ROW(s, 2, pad("    " + boxed(centered("Loading image...", 70), 72), 80));
  EXPECT_ROW(s, 3, pad("    " + boxed("", 72), 80));
  EXPECT_ROW(s, 4,
             pad("    " + boxed(centered("This may take a moment for large images.", 70), 72), 80));
  EXPECT_ROW(s, 6, pad("    " + boxed(centered("Press Esc to cancel.", 70), 72), 80));
  EXPECT_EQ(s.cell(*s.column_of(2, "Loading"), 2).fg, Color::Yellow);

  AppState broken = showing(two_colours(4, 4));
  // Bytes that do not decode give the failure text, drawn in the default colour rather than
  // yellow.
  broken.image_preview->png_data = {1, 2, 3, 4};
  auto f = render(broken, 80, 24);
  EXPECT_ROW(f, 2, pad("    " + boxed(centered("Failed to load image.", 70), 72), 80));
  EXPECT_ROW(f, 4, pad("    " + boxed(centered("Press Esc to close.", 70), 72), 80));
  EXPECT_EQ(f.cell(*f.column_of(2, "Failed"), 2).fg, Color::Reset);

  // With no preview and nothing loading, the title is generic and rows 2 to 20 are empty.
  AppState none;
  none.mode = AppMode::ImagePreview;
  auto n = render(none, 80, 24);
  EXPECT_ROW(n, 1, pad("    " + top_border(" Image Preview ", 72), 80));
  for (std::uint16_t y = 2; y < 21; ++y) EXPECT_EQ(n.row(y), pad("    " + boxed("", 72), 80));
}

}  // namespace
}  // namespace kel::ui
