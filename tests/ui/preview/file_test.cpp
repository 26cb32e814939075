// The text preview: lines, wrapping and counting, the window with its footer, and the wrap
// width the drawing stores.
#include "ui/preview/file.hpp"

#include <gtest/gtest.h>

#include "screen.hpp"

namespace kel::ui {
namespace {

using testing::boxed;
using testing::centered;
using testing::pad;
using testing::render;
using testing::top_border;
using tui::Color;

// Builds a local preview whose whole text counts as loaded: file_size and loaded_end both equal
// the text length, which is what lets the footers below read FULL.
TextPreview preview_of(std::string text, std::uint16_t width) {
  TextPreview p;
  p.name = "notes.txt";
  p.source = preview_source::Local{"/home/u/notes.txt"};
  p.file_size = static_cast<std::int64_t>(text.size());
  p.loaded_end = p.file_size;
  p.text = std::move(text);
  p.wrap_width = width;
  return p;
}

// Wrapping and counting must agree on every case. A trailing newline adds no line, and CRLF ends a
// line but a lone CR does not. Width 0 means no wrapping. Empty text gives one empty line at a
// nonzero width but none at width 0. Widths count characters, not bytes, so six umlauts at width 4
// split into 4 and 2.
TEST(PreviewLines, WrapAndCountAgree) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    std::uint16_t width;
    Lines lines;
  };
  const std::string a250(250, 'a');
  // Tabs advance to the next multiple of 8 columns, even across wrapped rows. In "abc\tdefgh\tx"
  // at width 5, the first tab fills columns 3 to 7: two blanks end row one and three start row
  // two. The second tab runs from column 13 to 16: two blanks, then one.
  const std::vector<Case> cases = {
      {a250, 100, {std::string(100, 'a'), std::string(100, 'a'), std::string(50, 'a')}},
      {"x\n\ny", 100, {"x", "", "y"}},
      {"one\ntwo\n", 100, {"one", "two"}},
      {"a\r\nb\n", 10, {"a", "b"}},
      {"a\rb", 10, {"a\rb"}},  // a lone carriage return is part of the line
      {"", 10, {""}},
      {"", 0, {}},
      {"abcdef\n", 0, {"abcdef"}},
      {"äöüäöü", 4, {"äöüä", "öü"}},
      {"a\tb", 20, {"a       b"}},
      {"abc\tdefgh\tx", 5, {"abc  ", "   de", "fgh  ", " x"}},
      {"\n", 5, {""}},
      {"\n\n", 5, {"", ""}},
  };
  for (const auto& c : cases) {
    TextPreview p = preview_of(c.text, c.width);
    EXPECT_EQ(wrap_preview_lines(p), c.lines) << c.text << " @" << c.width;
    EXPECT_EQ(count_preview_lines(p), c.lines.size()) << c.text << " @" << c.width;
  }
}

// Scrolling down stops once the last wrapped row is at the top. Forty lines allow at most scroll
// 39, and 250 characters at width 100 make three rows, so the limit there is 2. A scroll already
// beyond the end, such as 50, is left as it is rather than pulled back, and empty text stays at 0.
TEST(PreviewLines, ScrollDownStopsWithTheLastLineAtTheTop) {
  AppState app;
  // Called before any preview exists; the call must leave the state alone.
  scroll_preview_down(app);  // no preview: nothing happens
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "line\n";
  struct Case {
    std::string text;
    std::uint16_t width;
    std::uint64_t scroll, after;
  };
  const Case cases[] = {
      {forty, 80, 38, 39},
      {forty, 80, 39, 39},
      {forty, 80, 50, 50},
      {"", 80, 0, 0},
      {"", 0, 0, 0},
      {std::string(250, 'a'), 100, 1, 2},
      {std::string(250, 'a'), 100, 2, 2},
  };
  for (const auto& c : cases) {
    // Each case installs a fresh preview, so no scroll value carries over from the case before.
    app.text_preview = preview_of(c.text, c.width);
    app.text_preview->scroll = c.scroll;
    scroll_preview_down(app);
    EXPECT_EQ(app.text_preview->scroll, c.after) << c.text.size() << " " << c.scroll;
  }
}

// next_owned_line hands out one line per call and moves pos past its terminator. It drops the
// CRLF, keeps the empty line and returns the final unterminated "c", then yields nothing.
// count_text_lines also ignores a trailing newline: "x\n\n" is "x" and one empty line, and empty
// text has no lines.
TEST(PreviewLines, LinesOfTheLoadedText) {
  std::size_t pos = 0;
  const std::string text = "a\r\nb\n\nc";
  std::vector<std::string> lines;
  while (auto line = next_owned_line(text, pos)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(count_text_lines("a\r\nb\n"), 2u);
  EXPECT_EQ(count_text_lines(""), 0u);
  EXPECT_EQ(count_text_lines("x"), 1u);
  EXPECT_EQ(count_text_lines("x\n\n"), 2u);
}

// At 80 x 24 the drawing stores the text area's width, 70, into wrap_width, replacing the 80 set
// by preview_of. So the 150 w's wrap as 70, 70 and 10, and the tab in "second\tcol" pads to column
// 8.
TEST(TextPreviewWindow, WrapsAtTheContentWidthAndShowsTheFooter) {
  AppState app;
  app.mode = AppMode::TextPreview;
  std::string text = std::string(150, 'w') + "\nsecond\tcol\nthird\n";
  app.text_preview = preview_of(text, 80);
  // A 2048-byte size shows as 2.00 KB, and loaded_end is kept equal to it so the footer still
  // reads FULL.
  app.text_preview->file_size = 2048;
  app.text_preview->loaded_end = 2048;
  auto s = render(app, 80, 24);
  // Window: 72 x 22 cells at (4, 1); text area 70 x 19; footer on row 21.
  EXPECT_EQ(app.text_preview->wrap_width, 70);
  EXPECT_ROW(s, 1, pad("    " + top_border(" notes.txt (Local) ", 72), 80));
  // The title border is cyan, the footer dark grey, and the text itself keeps the default colour.
  EXPECT_EQ(s.cell(4, 1).fg, Color::Cyan);
  EXPECT_ROW(s, 2, pad("    " + boxed(std::string(70, 'w'), 72), 80));
  EXPECT_ROW(s, 3, pad("    " + boxed(std::string(70, 'w'), 72), 80));
  EXPECT_ROW(s, 4, pad("    " + boxed(std::string(10, 'w'), 72), 80));
  EXPECT_ROW(s, 5, pad("    " + boxed("second  col", 72), 80));
  EXPECT_ROW(s, 6, pad("    " + boxed("third", 72), 80));
  EXPECT_ROW(s, 7, pad("    " + boxed("", 72), 80));
  const std::string footer =
      " Line 1/3 | FWD | FULL | Chunks: 1 | Size: 2.00 KB | ↑↓ Scroll | Home/End/Esc ";
  EXPECT_EQ(text_preview_footer(*app.text_preview), footer);
  // Too long for 70 cells, the footer starts at the left and is cut.
  EXPECT_ROW(
      s, 21,
      pad("    " +
              boxed(" Line 1/3 | FWD | FULL | Chunks: 1 | Size: 2.00 KB | ↑↓ Scroll | Home/", 72),
          80));
  EXPECT_EQ(s.cell(*s.column_of(21, "Line"), 21).fg, Color::DarkGray);
  EXPECT_EQ(s.cell(6, 2).fg, Color::Reset);

  // A larger terminal gives a wider text area; the wrap width follows it.
  auto big = render(app, 120, 40);
  // The 120 x 40 window is 108 cells wide at column 6, leaving 106 for text. The same 150 w's now
  // split 106 and 44, and the footer fits, so it is centred instead of cut.
  EXPECT_EQ(app.text_preview->wrap_width, 106);
  EXPECT_ROW(big, 3, pad(std::string(6, ' ') + boxed(std::string(106, 'w'), 108), 120));
  EXPECT_ROW(big, 4, pad(std::string(6, ' ') + boxed(std::string(44, 'w'), 108), 120));
  EXPECT_ROW(big, 36, pad(std::string(6, ' ') + boxed(centered(footer, 106), 108), 120));
}

// Scroll 4 puts line4 at the top. The text was loaded backward from byte 1000 of 1060, so only a
// chunk is held and the position counts from the end: ten lines with scroll 4 give -6. The title
// names the bucket, 1060 bytes show as 1.04 KB, and the chunk count comes from loads.
TEST(TextPreviewWindow, ScrollPositionBackwardWindowsAndS3Title) {
  AppState app;
  app.mode = AppMode::TextPreview;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line" + std::to_string(i) + "\n";
  app.text_preview = preview_of(ten, 80);
  app.text_preview->source = preview_source::S3{"logs/app.log", "bkt"};
  app.text_preview->name = "app.log";
  app.text_preview->scroll = 4;
  app.text_preview->loaded_backward = true;
  app.text_preview->loaded_start = 1000;
  app.text_preview->file_size = 1060;
  app.text_preview->loaded_end = 1060;
  app.text_preview->loads = 3;
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 1, pad("    " + top_border(" app.log (S3: bkt) ", 72), 80));
  EXPECT_ROW(s, 2, pad("    " + boxed("line4", 72), 80));
  EXPECT_EQ(
      text_preview_footer(*app.text_preview),
      " Line -6 / LAST | BWD | CHUNK | Chunks: 3 | Size: 1.04 KB | ↑↓ Scroll | Home/End/Esc ");

  // Once the loaded range runs from 0 to the file size, the footer reads FULL even though the load
  // went backward.
  app.text_preview->loaded_start = 0;
  app.text_preview->file_size = 60;
  app.text_preview->loaded_end = 60;
  EXPECT_NE(text_preview_footer(*app.text_preview).find("| BWD | FULL |"), std::string::npos);

  // Past the end: the text area stays empty and the position shows it.
  app.text_preview->scroll = 15;
  auto past = render(app, 80, 24);
  ASSERT_TRUE(past.contains("Line -0 / LAST"));
  for (std::uint16_t y = 2; y < 21; ++y) EXPECT_EQ(past.row(y), pad("    " + boxed("", 72), 80));
  app.text_preview->loaded_backward = false;
  EXPECT_NE(text_preview_footer(*app.text_preview).find(" Line 16/10 | FWD"), std::string::npos);
}

// The escape byte and DEL each become U+FFFD, while the printable characters after the escape stay
// as they are.
TEST(TextPreviewWindow, ControlCharactersBecomeReplacementCharacters) {
  AppState app;
  app.mode = AppMode::TextPreview;
  app.text_preview = preview_of("a\x1b[31mred\x7f\n", 80);
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 2, pad("    " + boxed("a\uFFFD[31mred\uFFFD", 72), 80));
}

}  // namespace
}  // namespace kel::ui
