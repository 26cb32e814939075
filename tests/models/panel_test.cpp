/*
 * Checks the panel model: the scroll position that scroll_into_view must give for a selection, and
 * the state a panel made for the working folder starts with.
 */
#include "models/panel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kel {
namespace {

TEST(ScrollRule, Table) {
  struct Case {
    std::size_t selected, scroll, height, want;
  };
  // Fields are selected, scroll, height, want: 25,0,10 wants 16, so that row 25 is the last of the
  // page 16 to 25, and 3,5,10 wants 3, moving up to a selection above the page.
  const Case cases[] = {
      {0, 0, 10, 0},  {9, 0, 10, 0},  {10, 0, 10, 1}, {25, 0, 10, 16}, {3, 5, 10, 3},
      {14, 5, 10, 5}, {15, 5, 10, 6}, {4, 0, 0, 0},   {0, 7, 1, 0},    {7, 0, 1, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scroll_into_view(c.selected, c.scroll, c.height), c.want)
        << c.selected << " " << c.scroll << " " << c.height;
  }
}

TEST(PanelAtCurrentDir, LocalWorkingFolderWithoutRows) {
  Panel p = Panel::at_current_dir();
  auto* loc = std::get_if<location::Local>(&p.location);
  ASSERT_NE(loc, nullptr);
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(loc->path, std::filesystem::path(buf));
  EXPECT_TRUE(p.list.entries.empty());
  EXPECT_EQ(p.page_height, 10u);
  EXPECT_EQ(p.connection, nullptr);
}

}  // namespace
}  // namespace kel
