// Tables: header row, percentage and length columns with spacing, row, cell and highlight
// styles, and rows cut at the bottom.
#include "tui/table.hpp"

#include <gtest/gtest.h>

namespace kel::tui {
namespace {

using Rows = std::vector<std::string>;

TEST(TableWidget, RendersCellsStylesAndCutsAtTheBottom) {
  Buffer b(Rect{0, 0, 22, 5});
  Table table{.header = Row{.cells = {Line("Key", Style{.fg = Color::White, .bold = true}), "Value",
                                      "State"},
                            .style = Style{.fg = Color::White, .bg = Color::DarkGray}},
              .rows = {Row{.cells = {"Content-Type", "text/plain",
                                     Line("MOD", Style{.fg = Color::Yellow})}},
                       Row{.cells = {"x-amz-meta-a", "1", Line("NEW", Style{.fg = Color::Green})}},
                       Row{.cells = {"hidden", "row", ""}}},
              .widths = {Percentage{40}, Percentage{40}, Percentage{20}},
              .block = Block{.title = "T"},
              .selected = 1,
              .highlight_style = Style{.fg = Color::White, .bg = Color::Blue}};
  table.render(b.area(), b);
  // Inner width 20 less 2 gaps: 18 cells as 7 / 7 / 4.
  EXPECT_EQ(b.rows(),
            (Rows{"┌T───────────────────┐", "│Key     Value   Stat│", "│Content text/pl MOD │",
                  "│x-amz-m 1       NEW │", "└────────────────────┘"}));
  EXPECT_EQ(b.at(1, 1), (Cell{"K", Color::White, Color::DarkGray, true}));
  EXPECT_EQ(b.at(8, 1).bg, Color::DarkGray);  // the header row style covers the gaps too
  EXPECT_EQ(b.at(17, 2).fg, Color::Yellow);
  // The highlight goes over the cells' own colours.
  EXPECT_EQ(b.at(17, 3), (Cell{"N", Color::White, Color::Blue, false}));
  EXPECT_EQ(b.at(20, 3).bg, Color::Blue);
}

TEST(TableWidget, HeaderOnlyAndLengthColumns) {
  Buffer b(Rect{0, 0, 10, 2});
  Table{.header = Row{.cells = {"ab", "cd"}}, .widths = {Length{3}, Min{0}}, .column_spacing = 0}
      .render(b.area(), b);
  EXPECT_EQ(b.rows(), (Rows{"ab cd     ", "          "}));
}

}  // namespace
}  // namespace kel::tui
