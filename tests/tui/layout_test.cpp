// Constraint layout: how cells are shared out, margins, spacing, and the centred popup area.
#include "tui/layout.hpp"

#include <gtest/gtest.h>

namespace kel::tui {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}

namespace {

TEST(Layout, SharesCellsByTheDocumentedRules) {
  struct Case {
    std::vector<Constraint> constraints;
    uint16_t total;
    std::vector<uint16_t> sizes;
  };
  const std::vector<Case> cases = {
      // Main screen: header, panels, queue box, key bar.
      {{Length{3}, Min{0}, Length{1}}, 24, {3, 20, 1}},
      {{Length{3}, Min{0}, Length{8}, Length{1}}, 24, {3, 12, 8, 1}},
      // Odd halves: the earlier one takes the odd cell.
      {{Percentage{50}, Percentage{50}}, 81, {41, 40}},
      {{Percentage{50}, Percentage{50}}, 80, {40, 40}},
      // Popups: the sides stay equal when they can.
      {{Percentage{20}, Percentage{60}, Percentage{20}}, 24, {5, 14, 5}},
      {{Percentage{40}, Percentage{20}, Percentage{40}}, 24, {10, 5, 9}},
      {{Percentage{15}, Percentage{70}, Percentage{15}}, 80, {12, 56, 12}},
      {{Percentage{5}, Percentage{90}, Percentage{5}}, 37, {2, 33, 2}},
      // Percentages short of 100 leave the rest to the last area.
      {{Percentage{30}, Percentage{30}}, 10, {3, 7}},
      // Metadata table columns.
      {{Percentage{40}, Percentage{45}, Percentage{15}}, 78, {31, 35, 12}},
      // Space beyond the demands goes to the Min areas, the earlier first.
      {{Min{1}, Length{2}, Min{1}}, 9, {4, 2, 3}},
      {{Length{2}, Length{2}}, 9, {2, 7}},
      // Too little room: percentages give way first, then the end is cut.
      {{Length{3}, Percentage{50}, Length{3}}, 7, {3, 1, 3}},
      {{Length{3}, Min{0}, Length{12}, Length{1}}, 10, {3, 0, 7, 0}},
      {{Length{5}}, 0, {0}},
      {{}, 10, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(share_cells(cases[i].constraints, cases[i].total), cases[i].sizes) << "case " << i;
  }
}

TEST(Layout, SplitsRowsAndColumnsWithMarginAndSpacing) {
  Rect area{2, 1, 20, 10};
  EXPECT_EQ(Layout::vertical({Length{3}, Min{0}}).split(area),
            (std::vector<Rect>{{2, 1, 20, 3}, {2, 4, 20, 7}}));
  EXPECT_EQ(Layout::horizontal({Percentage{50}, Percentage{50}}).margin(1).split(area),
            (std::vector<Rect>{{3, 2, 9, 8}, {12, 2, 9, 8}}));
  EXPECT_EQ(Layout::horizontal({Length{4}, Min{0}, Length{4}}).spacing(1).split(area),
            (std::vector<Rect>{{2, 1, 4, 10}, {7, 1, 10, 10}, {18, 1, 4, 10}}));
  // A margin larger than the area leaves empty areas inside it, never wrapped sizes.
  for (const Rect& r : Layout::vertical({Length{1}, Min{0}}).margin(6).split(area)) {
    EXPECT_TRUE(r.is_empty());
  }
}

TEST(Layout, CenteredRectLiesInTheMiddle) {
  Rect screen{0, 0, 80, 24};
  Rect box = centered_rect(60, 20, screen);
  EXPECT_EQ(box, (Rect{16, 10, 48, 5}));
  // Within the middle fifth of the height and the middle 60 per cent of the width.
  EXPECT_GE(box.y * 5, 24u * 2 - 5);
  EXPECT_LE(box.bottom() * 5, 24u * 3 + 5);
  EXPECT_EQ(centered_rect(70, 30, screen), (Rect{12, 9, 56, 7}));  // 35/30/35 of 24: 9, 7, 8
  EXPECT_EQ(centered_rect(100, 100, screen), screen);
  EXPECT_TRUE(centered_rect(0, 0, screen).is_empty());
  EXPECT_EQ(centered_rect(60, 20, Rect{10, 5, 0, 0}).area(), 0u);
}

}  // namespace
}  // namespace kel::tui
