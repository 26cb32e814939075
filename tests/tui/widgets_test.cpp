// Blocks, paragraphs, lists and clearing, each drawn into a small buffer and compared as text
// and styles.
#include "tui/widgets.hpp"

#include <gtest/gtest.h>

namespace kel::tui {
namespace {

using Rows = std::vector<std::string>;

Buffer make(uint16_t w, uint16_t h) {
  // A buffer at the origin, w cells wide and h rows high.
  return Buffer(Rect{0, 0, w, h});
}

TEST(BlockWidget, DrawsBordersTitleAndStyles) {
  Buffer b = make(10, 4);
  Block block{.title = "Title",
              .border_style = Style{.fg = Color::Yellow},
              .style = Style{.bg = Color::Black}};
  block.render(b.area(), b);
  EXPECT_EQ(b.rows(), (Rows{"┌Title───┐", "│        │", "│        │", "└────────┘"}));
  EXPECT_EQ(b.at(0, 0).fg, Color::Yellow);
  EXPECT_EQ(b.at(9, 3).fg, Color::Yellow);
  EXPECT_EQ(b.at(1, 0).fg, Color::Yellow);  // written over the border, the title takes its style
  // Inside cells take the block's background and keep the default foreground.
  EXPECT_EQ(b.at(4, 2), (Cell{" ", Color::Reset, Color::Black, false}));
  // The inner area is the whole area less one cell on every side: 10x4 at the origin gives
  // {1,1,8,2}.
  EXPECT_EQ(block.inner(b.area()), (Rect{1, 1, 8, 2}));
}

TEST(BlockWidget, CutsALongTitleInsideTheCornersAndCopesWithTinyAreas) {
  Buffer b = make(6, 3);
  Block{.title = "A very long title"}.render(b.area(), b);
  // Width 6 leaves four cells between the corners, so the title is cut to "A ve".
  EXPECT_EQ(b.rows(), (Rows{"┌A ve┐", "│    │", "└────┘"}));
  Buffer one = make(3, 3);
  Block{}.render(Rect{0, 0, 1, 1}, one);
  Block{}.render(Rect{1, 0, 2, 3}, one);
  // A 1x1 block draws only its top-left corner, and a 2-wide block only its corners and side, so
  // column 0 below the first row stays blank.
  EXPECT_EQ(one.rows(), (Rows{"┌┌┐", " ││", " └┘"}));
  // Shrinking a 1x1 area by one on each side leaves an empty rect, not a wrapped size.
  EXPECT_TRUE(Block{}.inner(Rect{0, 0, 1, 1}).is_empty());
}

TEST(ParagraphWidget, AlignsCutsAndStylesLines) {
  Buffer b = make(12, 5);
  Paragraph p{.lines = {Line("centre"), Line("a line much too long"), Line("x"), Line("hidden")},
              .style = Style{.fg = Color::Cyan, .bold = true},
              .alignment = Alignment::Center,
              .block = Block{}};
  p.render(b.area(), b);
  // "centre" has 4 spare cells of 10, split 2 and 2; the long line is cut at 10; "hidden" is
  // dropped since only three inner rows exist.
  EXPECT_EQ(b.rows(),
            (Rows{"┌──────────┐", "│  centre  │", "│a line muc│", "│    x     │", "└──────────┘"}));
  // The paragraph's style covers its whole area, the border included.
  EXPECT_EQ(b.at(0, 0), (Cell{"┌", Color::Cyan, Color::Reset, true}));
  EXPECT_EQ(b.at(11, 2).symbol, "│");
}

TEST(ParagraphWidget, SpansKeepTheirStylesOverTheLineStyle) {
  Buffer b = make(8, 1);
  Paragraph{.lines = {Line({Span("01", Style{.fg = Color::White, .bg = Color::Black}),
                            Span("Help", Style{.fg = Color::Black, .bg = Color::Cyan})})},
            .style = Style{.bg = Color::Black}}
      .render(b.area(), b);
  EXPECT_EQ(b.row_text(0), "01Help  ");
  EXPECT_EQ(b.at(0, 0), (Cell{"0", Color::White, Color::Black, false}));
  EXPECT_EQ(b.at(2, 0), (Cell{"H", Color::Black, Color::Cyan, false}));
  // Cells past the spans keep the paragraph background and the default foreground.
  EXPECT_EQ(b.at(7, 0), (Cell{" ", Color::Reset, Color::Black, false}));
}

TEST(ParagraphWidget, WrapsAtBlanksOrInsideLongWords) {
  struct Case {
    std::string text;
    uint16_t width;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"the quick brown fox", 10, {"the quick ", "brown fox ", "          "}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl   "}},
      {"ab   cd", 3, {"ab ", "cd ", "   "}},
      {"中文中文中", 4, {"中文", "中文", "中  "}},
      {"", 4, {"    ", "    ", "    "}},
  };
  for (const auto& c : cases) {
    Buffer b = make(c.width, 3);
    Paragraph{.lines = {Line(c.text)}, .wrap = true}.render(b.area(), b);
    EXPECT_EQ(b.rows(), c.rows) << c.text;
  }
}

TEST(ParagraphWidget, LinesComeFromTextSplitAtLineFeeds) {
  // The \r of a \r\n is dropped and the final \n adds no empty line, so the text gives four lines.
  auto lines = split_lines("one\r\ntwo\n\nthree\n", Style{.fg = Color::Red});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text(), "one");
  EXPECT_EQ(lines[2].text(), "");
  EXPECT_EQ(lines[3].text(), "three");
  EXPECT_EQ(lines[1].style.fg, Color::Red);
  EXPECT_TRUE(split_lines("").empty());
  Buffer b = make(6, 3);
  Paragraph{.lines = split_lines("a\tb\nc\x1b[2Jd")}.render(b.area(), b);
  // The tab and the escape byte each become one U+FFFD cell; the rest of the sequence stays plain
  // text.
  EXPECT_EQ(b.rows(), (Rows{"a\uFFFDb   ", "c\uFFFD[2Jd", "      "}));
}

TEST(ListWidget, DrawsItemsFromTheTopWithAHighlightedRow) {
  Buffer b = make(8, 4);
  List list{.items = {Line("📁 ..", Style{.fg = Color::LightBlue}), Line("one"), Line("two"),
                      Line("three")},
            .block = Block{.title = "L", .border_style = Style{.fg = Color::Gray}},
            .selected = 1,
            .highlight_style = Style{.fg = Color::Yellow, .bold = true}};
  list.render(b.area(), b);
  // The folder emoji takes two cells; with two inner rows, "two" and "three" are not drawn.
  EXPECT_EQ(b.rows(), (Rows{"┌L─────┐", "│📁 .. │", "│one   │", "└──────┘"}));
  EXPECT_EQ(b.at(1, 1).fg, Color::LightBlue);
  EXPECT_EQ(b.at(6, 1).fg, Color::LightBlue);  // an item's style covers its row
  EXPECT_EQ(b.at(1, 2), (Cell{"o", Color::Yellow, Color::Reset, true}));
  // The highlight reaches the padding cells after the text.
  EXPECT_EQ(b.at(6, 2), (Cell{" ", Color::Yellow, Color::Reset, true}));
}

TEST(ClearWidget, BlanksAnAreaForAPopup) {
  Buffer b = make(6, 3);
  Paragraph{.lines = {"xxxxxx", "xxxxxx", "xxxxxx"}, .style = Style{.bg = Color::Blue}}.render(
      b.area(), b);
  // The 3x5 rect reaches past the bottom and is clipped; cleared cells become default cells, so
  // the Blue background is gone there.
  Clear{}.render(Rect{1, 1, 3, 5}, b);
  EXPECT_EQ(b.rows(), (Rows{"xxxxxx", "x   xx", "x   xx"}));
  EXPECT_EQ(b.at(2, 2), Cell{});
  EXPECT_EQ(b.at(0, 2).bg, Color::Blue);
}

TEST(Widgets, DrawNothingOutsideTheBuffer) {
  Buffer b = make(4, 2);
  Rect outside{10, 10, 5, 5};
  Block{.title = "x"}.render(outside, b);
  Paragraph{.lines = {"abc"}, .block = Block{}}.render(outside, b);
  List{.items = {"a"}}.render(Rect{2, 1, 10, 10}, b);
  // Areas fully outside draw nothing; the list's area is clipped to the one cell row left at
  // column 2, so only "a" shows.
  EXPECT_EQ(b.rows(), (Rows{"    ", "  a "}));
}

}  // namespace
}  // namespace kel::tui
