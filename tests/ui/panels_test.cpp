// The main screen: header, both panels for every kind of location, the size and date
// columns, the selection, the borders, the window of rows and the function-key bar.
#include "ui/panels.hpp"

#include <gtest/gtest.h>

#include "app/function_keys.hpp"
#include "screen.hpp"

namespace kel::ui {
namespace {

using testing::bottom_border;
using testing::boxed;
using testing::centered;
using testing::pad;
using testing::render;
using testing::render_with;
using testing::top_border;
using tui::Color;

// PanelEntry fields go in order: size, name, data, modified time and kind.
PanelEntry parent_row() {
  return PanelEntry{std::nullopt, "..", entry_data::Name{".."}, std::nullopt, EntryKind::Parent};
}
// The Local data holds the full path under /home/u and a flag that is true here and false for
// local_file.
PanelEntry local_folder(std::string name) {
  return PanelEntry{std::nullopt, name, entry_data::Local{"/home/u/" + name, true}, std::nullopt,
                    EntryKind::Folder};
}
PanelEntry local_file(std::string name, std::optional<std::uint64_t> size,
                      std::optional<UtcDateTime> modified = std::nullopt) {
  return PanelEntry{size, name, entry_data::Local{"/home/u/" + name, false}, modified,
                    EntryKind::File};
}
PanelEntry s3_row(std::string name, std::string key, EntryKind kind,
                  std::optional<std::uint64_t> size = std::nullopt) {
  // S3 rows carry the key and 0 and never a modified time.
  return PanelEntry{size, name, entry_data::S3Object{key, 0}, std::nullopt, kind};
}
PanelEntry named(std::string name, PanelEntryData data, EntryKind kind = EntryKind::Folder) {
  return PanelEntry{std::nullopt, name, std::move(data), std::nullopt, kind};
}

// A list shown in the given order, without sorting.
EntryList list_of(std::vector<PanelEntry> rows) {
  // visible lists every entry index in order, so the panel shows rows unsorted and unfiltered.
  EntryList list;
  list.entries = std::move(rows);
  list.visible.clear();
  for (std::size_t i = 0; i < list.entries.size(); ++i) list.visible.push_back(i);
  return list;
}

Panel panel_at(PanelLocation where, std::vector<PanelEntry> rows, std::size_t selected = 0) {
  Panel p;
  p.location = std::move(where);
  p.list = list_of(std::move(rows));
  // selected is a position in visible, not an index into entries.
  p.selected = selected;
  return p;
}

// Left: a local folder, active, with "docs" selected. Right: an S3 prefix.
AppState two_panels() {
  AppState app;
  app.left_panel = panel_at(location::Local{"/home/u"},
                            {parent_row(), local_folder("docs"), local_file("a.txt", 1536)}, 1);
  app.right_panel = panel_at(location::S3{"dev", "bkt", "photos/"},
                             {parent_row(), s3_row("2024", "photos/2024/", EntryKind::Folder),
                              s3_row("a.jpg", "photos/a.jpg", EntryKind::File, 2048),
                              s3_row("b.jpg", "photos/b.jpg", EntryKind::File)},
                             2);
  return app;
}

std::string panels_row(const std::string& left, const std::string& right) {
  // Two 40-cell boxes side by side fill an 80-column row.
  return boxed(left, 40) + boxed(right, 40);
}

TEST(MainScreen, HeaderPanelsAndCoreBarAt80x24) {
  AppState app = two_panels();
  auto s = render(app, 80, 24);

  EXPECT_ROW(s, 0, top_border("", 80));
  EXPECT_ROW(s, 1, boxed(centered("kel - Kel Navigator", 78), 80));
  EXPECT_ROW(s, 2, bottom_border(80));
  // The local title shows the path; the S3 title shows bucket and prefix but not the profile.
  EXPECT_ROW(s, 3, top_border("Local: /home/u", 40) + top_border("S3: bkt/photos/", 40));
  EXPECT_ROW(s, 4, panels_row("📁 ..", "📁 .."));
  // Folders put "<DIR>" right-aligned in the size column. Files put the format_size text, 10 cells
  // right-aligned, after one blank.
  EXPECT_ROW(s, 5,
             panels_row("📁 docs" + std::string(15, ' ') + "     <DIR>",
                        "📁 2024" + std::string(15, ' ') + "     <DIR>"));
  EXPECT_ROW(s, 6,
             panels_row("📄 a.txt" + std::string(13, ' ') + " " + "   1.50 KB",
                        "📄 a.jpg" + std::string(13, ' ') + " " + "   2.00 KB"));
  // A file without size leaves the column blank.
  EXPECT_ROW(s, 7, panels_row("", "📄 b.jpg"));
  EXPECT_ROW(s, 22, bottom_border(40) + bottom_border(40));
  // Ten items of 8 cells each: a number, then a label padded to 6. "Advanced" has 8 characters, so
  // "09Advanced" takes 10 cells and "10Quit" just fits the 6 that remain.
  EXPECT_ROW(s, 23,
             "01Help  02Sort  03View  04Filter05      06Rename07Mkdir 08Delete09Advanced10Quit");

  // Drawing writes back how many rows each panel shows. Borders on rows 3 and 22 leave rows 4 to
  // 21, which is 18 rows.
  EXPECT_EQ(app.left_panel.page_height, 18u);
  EXPECT_EQ(app.right_panel.page_height, 18u);
  EXPECT_FALSE(s.cursor.has_value());
}

TEST(MainScreen, BordersSelectionAndFolderColours) {
  AppState app = two_panels();
  auto s = render(app, 80, 24);
  ASSERT_TRUE(s.contains("Local: /home/u"));
  // The active panel's border and title are Yellow; the inactive one's are Gray.
  EXPECT_EQ(s.cell(0, 3).fg, Color::Yellow);  // active border
  EXPECT_EQ(s.cell(2, 3).fg, Color::Yellow);  // its title lies on it
  EXPECT_EQ(s.cell(40, 3).fg, Color::Gray);   // inactive border
  EXPECT_EQ(s.cell(79, 10).fg, Color::Gray);
  // The parent row is drawn LightBlue.
  EXPECT_TRUE(testing::has_style(s.cell(1, 4), Color::LightBlue, Color::Reset, false));
  // The selected row of the active panel is Yellow and bold across the whole row.
  EXPECT_TRUE(testing::has_style(s.cell(1, 5), Color::Yellow, Color::Reset, true));
  // Column 38 is the last inner cell, so the highlight spans the row, not just its text.
  EXPECT_TRUE(testing::has_style(s.cell(38, 5), Color::Yellow, Color::Reset, true));
  EXPECT_TRUE(testing::has_style(s.cell(1, 6), Color::Reset, Color::Reset, false));
  // The inactive panel highlights nothing: its selected file stays plain, folders LightBlue.
  for (std::uint16_t y = 4; y < 8; ++y) {
    // The right panel selects a.jpg on row 6, yet nothing there turns Yellow.
    EXPECT_NE(s.cell(41, y).fg, Color::Yellow) << y;
  }
  EXPECT_EQ(s.cell(41, 4).fg, Color::LightBlue);
  EXPECT_EQ(s.cell(41, 5).fg, Color::LightBlue);
  EXPECT_EQ(s.cell(41, 6).fg, Color::Reset);

  // Making the right panel active swaps the border colours and moves the highlight to a.jpg. The
  // left selection "docs" drops back to folder LightBlue.
  app.active_panel = 1;
  auto t = render(app, 80, 24);
  ASSERT_TRUE(t.contains("📄 a.jpg"));
  EXPECT_EQ(t.cell(0, 3).fg, Color::Gray);
  EXPECT_EQ(t.cell(40, 3).fg, Color::Yellow);
  EXPECT_TRUE(testing::has_style(t.cell(41, 6), Color::Yellow, Color::Reset, true));
  EXPECT_EQ(t.cell(1, 5).fg, Color::LightBlue);
}

TEST(MainScreen, SizeAndDateColumnsAt120x40) {
  // Dates are shown in the local zone; fixing it to UTC makes the expected 14:07 hold.
  testing::use_utc();
  AppState app;
  const UtcDateTime when{1709647620, 0};  // 2024-03-05 14:07:00 UTC
  std::string long_name(40, 'n');
  app.left_panel = panel_at(location::Local{"/data"},
                            {local_file("report.txt", 1536, when), local_file(long_name, 0, when),
                             local_file("nosize", std::nullopt), local_folder("dir")},
                            3);
  app.right_panel = panel_at(location::Drives{}, {});
  auto s = render(app, 120, 40);
  // A 60-cell panel gives a 27-character name column.
  EXPECT_EQ(name_column_width(60), 27);
  // At 60 cells a date column follows the size after two blanks.
  EXPECT_ROW(s, 4,
             boxed(pad("📄 report.txt", 28) + " " + "   1.50 KB" + "  " + "2024-03-05 14:07", 60) +
                 boxed("", 60));
  // The 40-character name is cut to 22 characters plus "...". With the icon and blank that fills
  // 27 characters. A size of 0 prints "0 B", not a blank.
  EXPECT_ROW(
      s, 5,
      boxed("📄 " + std::string(22, 'n') + "..." + " " + "       0 B" + "  " + "2024-03-05 14:07",
            60) +
          boxed("", 60));
  // A file with neither size nor time shows only its name.
  EXPECT_ROW(s, 6, boxed("📄 nosize", 60) + boxed("", 60));
  // A folder shows <DIR> and no date.
  EXPECT_ROW(s, 7, boxed(pad("📁 dir", 28) + " " + "     <DIR>", 60) + boxed("", 60));
  // Rows 4 to 37 lie between the panel borders at 40 rows, which is 34 rows.
  EXPECT_EQ(app.left_panel.page_height, 34u);
}

// A right-to-left override in a name would make a terminal that applies it draw
// "evil\u202Etxt.exe" as "evilexe.txt"; it takes one cell as U+FFFD and the columns after it
// stay where they belong. An S3 key with an isolate gets the same.
TEST(MainScreen, BidirectionalControlsInNamesAreDrawnAsReplacementCharacters) {
  AppState app;
  app.left_panel = panel_at(location::Local{"/home/u"},
                            {parent_row(), local_file("evil\u202Etxt.exe", 1536)}, 0);
  app.right_panel = panel_at(
      location::S3{"dev", "bkt", ""},
      {parent_row(), s3_row("a\u2067b\u2069c.jpg", "a\u2067b\u2069c.jpg", EntryKind::File, 2048)});
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 5,
             panels_row("📄 evil\uFFFDtxt.exe" + std::string(6, ' ') + " " + "   1.50 KB",
                        "📄 a\uFFFDb\uFFFDc.jpg" + std::string(9, ' ') + " " + "   2.00 KB"));
  // No row may hold the raw U+202E or U+2067 anywhere.
  for (std::uint16_t y = 0; y < 24; ++y) {
    EXPECT_EQ(s.row(y).find("\u202E"), std::string::npos) << y;
    EXPECT_EQ(s.row(y).find("\u2067"), std::string::npos) << y;
  }
}

TEST(MainScreen, QueueBoxTakesItsRowsAboveTheBar) {
  struct Case {
    std::size_t entries;
    std::uint16_t panel_bottom;  // row of the panels' lower border
  };
  // The queue box fills from just under the panels down to row 22. Three entries take rows 15 to
  // 22 (8 rows) and seven take rows 11 to 22 (12 rows), five more than the entries each time. With
  // no entries the panels reach row 22.
  for (Case c : {Case{0, 22}, Case{3, 14}, Case{7, 10}}) {
    AppState app = two_panels();
    app.file_operations.assign(c.entries, QueuedOperation{});
    auto s = render(app, 80, 24);
    EXPECT_ROW(s, c.panel_bottom, bottom_border(40) + bottom_border(40));
    if (c.entries > 0) {
      auto title = s.find("File Operations (");
      ASSERT_TRUE(title.has_value());
      EXPECT_EQ(*title, c.panel_bottom + 1);
      EXPECT_EQ(s.row(22).substr(0, 3), "└");
    }
    EXPECT_EQ(s.row(23).substr(0, 6), "01Help");
    // page_height is the number of rows between the panel borders: the bottom row, less the top
    // border on row 3, less one.
    EXPECT_EQ(app.left_panel.page_height, c.panel_bottom - 3u - 1u);
  }
}

TEST(PanelWindow, FollowsTheSelectionWithoutMovingTheScroll) {
  std::vector<PanelEntry> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(local_file("f" + std::to_string(100 + i), 1));
  Panel panel = panel_at(location::Local{"/x"}, rows, 25);
  // With selection 25, scroll 10 and 10 rows, the window starts at 16 so the selection lands on
  // the last row, yet panel.scroll itself is not rewritten.
  panel.scroll = 10;
  ConfigStore config;
  auto s =
      render_with(40, 12, [&](tui::Frame& f) { draw_panel(f, config, f.area(), panel, true); });
  EXPECT_EQ(panel.page_height, 10u);
  EXPECT_EQ(panel.scroll, 10u);
  EXPECT_ROW(s, 1, boxed(pad("📄 f116", 21) + "        1 B", 40));
  EXPECT_ROW(s, 10, boxed(pad("📄 f125", 21) + "        1 B", 40));
  EXPECT_TRUE(testing::has_style(s.cell(1, 10), Color::Yellow, Color::Reset, true));

  struct Case {
    std::size_t rows, selected, scroll, height, start;
  };
  // A selection past the window end puts it on the bottom row (25 - 10 + 1 = 16; 18 gives 9). One
  // above the window starts it there (3). Inside the window the scroll is kept (12 and 17 with
  // scroll 8). When every row fits, 5 rows or exactly 10, the start is 0. Height 0 gives selected
  // + 1, here 6.
  const Case cases[] = {
      {30, 25, 10, 10, 16}, {30, 3, 8, 10, 3}, {30, 12, 8, 10, 8}, {30, 17, 8, 10, 8},
      {30, 18, 8, 10, 9},   {5, 4, 3, 10, 0},  {10, 9, 9, 10, 0},  {30, 5, 0, 0, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_start(c.rows, c.selected, c.scroll, c.height), c.start)
        << c.rows << " " << c.selected << " " << c.scroll << " " << c.height;
  }
}

TEST(PanelWindow, StaleIndicesGetNoRowNumber) {
  // The second visible index names no entry: it is skipped, and the rows after it move up
  // both in the window and in the numbering that the selection refers to.
  Panel panel = panel_at(location::Local{"/x"},
                         {local_file("a", 1), local_file("b", 1), local_file("c", 1)}, 2);
  // Index 7 points past the three entries.
  panel.list.visible = {0, 7, 1, 2};
  ConfigStore config;
  auto s = render_with(40, 6, [&](tui::Frame& f) { draw_panel(f, config, f.area(), panel, true); });
  EXPECT_ROW(s, 1, boxed(pad("📄 a", 21) + "        1 B", 40));
  EXPECT_ROW(s, 2, boxed(pad("📄 b", 21) + "        1 B", 40));
  EXPECT_ROW(s, 3, boxed(pad("📄 c", 21) + "        1 B", 40));
  EXPECT_ROW(s, 4, boxed("", 40));
  // selected 2 counts only real rows, so it means c, drawn on row 3, while b on row 2 stays plain.
  EXPECT_TRUE(testing::has_style(s.cell(1, 3), Color::Yellow, Color::Reset, true));
  EXPECT_TRUE(testing::has_style(s.cell(1, 2), Color::Reset, Color::Reset, false));

  // Two rows fit: the window of the three real rows ends at the selected one.
  auto low =
      render_with(40, 4, [&](tui::Frame& f) { draw_panel(f, config, f.area(), panel, true); });
  // Height 4 leaves 2 rows between the borders; the window over a, b and c ends at the selected c.
  EXPECT_EQ(panel.page_height, 2u);
  EXPECT_ROW(low, 1, boxed(pad("📄 b", 21) + "        1 B", 40));
  EXPECT_ROW(low, 2, boxed(pad("📄 c", 21) + "        1 B", 40));
  EXPECT_TRUE(testing::has_style(low.cell(1, 2), Color::Yellow, Color::Reset, true));
}

TEST(PanelWindow, TinyPanelHasNoRows) {
  Panel panel = panel_at(location::Local{"/x"}, {local_file("a", 1)});
  ConfigStore config;
  // Heights 0 to 2 leave no row between the two borders, so page_height comes out 0.
  for (std::uint16_t h : {0, 1, 2}) {
    render_with(40, 3, [&](tui::Frame& f) {
      draw_panel(f, config, tui::Rect{0, 0, 40, h}, panel, true);
    });
    EXPECT_EQ(panel.page_height, 0u) << h;
  }
}

TEST(PanelRows, EveryKindOfLocation) {
  ConfigStore config;
  // Descriptions come from the config profile with the same name: dev has one, ops has none.
  ProfileConfig dev, ops;
  dev.name = "dev";
  dev.description = "Development";
  ops.name = "ops";
  config.app_config.profiles = {dev, ops};
  BucketConfig prod, plain;
  prod.name = "data";
  // The two role ARNs are shown as the count "[2]".
  prod.role_chain = {"arn:a", "arn:b"};
  prod.description = "prod";
  plain.name = "logs";
  struct Case {
    PanelLocation where;
    std::vector<PanelEntry> rows;
    std::string title;
    std::vector<std::string> texts;
    std::vector<Color> colours;
  };
  // Icons and text by location. Mode rows are picked by mode value: s3 📦, local 📁, anything else
  // 📋. In Drives the parent keeps 📁 and LightBlue, and a drive gets 💾. In Profiles every row,
  // parent included, gets 👤 in the default colour. Buckets add the description in parentheses and
  // the role-chain length in brackets, and a Name entry there has no icon.
  const std::vector<Case> cases = {
      {location::SelectMode{},
       {named("S3 Storage", entry_data::Mode{"s3"}),
        named("Local Filesystem", entry_data::Mode{"local"}),
        named("Other", entry_data::Mode{"x"})},
       "Select Mode",
       {"📦 S3 Storage", "📁 Local Filesystem", "📋 Other"},
       {Color::Reset, Color::Reset, Color::Reset}},
      {location::Drives{},
       {named("..", entry_data::Drive{".."}, EntryKind::Parent),
        named("/", entry_data::Drive{"/"})},
       "Windows Drives",
       {"📁 ..", "💾 /"},
       {Color::LightBlue, Color::Reset}},
      {location::Profiles{},
       {named("..", entry_data::Name{".."}, EntryKind::Parent),
        named("dev", entry_data::Name{"dev"}), named("ops", entry_data::Name{"ops"})},
       "AWS Profiles",
       {"👤 ..", "👤 dev (Development)", "👤 ops"},
       {Color::Reset, Color::Reset, Color::Reset}},
      {location::Buckets{"dev"},
       {named("..", entry_data::Name{".."}, EntryKind::Parent),
        named("data", entry_data::Bucket{prod}), named("logs", entry_data::Bucket{plain}),
        named("odd", entry_data::Name{"odd"})},
       "Buckets for: dev",
       {"📁 ..", "🪣 data (prod) [2]", "🪣 logs", "odd"},
       {Color::LightBlue, Color::Reset, Color::Reset, Color::Reset}},
  };
  for (const auto& c : cases) {
    // 99 lies past every list, so no row takes the selection style and each row's own colour can
    // be checked.
    Panel panel = panel_at(c.where, c.rows, 99);  // no selected row
    auto s =
        render_with(40, 8, [&](tui::Frame& f) { draw_panel(f, config, f.area(), panel, true); });
    EXPECT_ROW(s, 0, top_border(c.title, 40));
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      auto y = static_cast<std::uint16_t>(1 + i);
      EXPECT_ROW(s, y, boxed(c.texts[i], 40));
      EXPECT_EQ(s.cell(1, y).fg, c.colours[i]) << c.texts[i];
    }
  }
}

TEST(PanelRows, FilterIsAppendedToTheTitle) {
  Panel panel = panel_at(location::Profiles{}, {});
  panel.list.filter = "de*";
  // The filter is appended as " 🔍 ", the filter, then a blank. The S3 title is the bucket plus "/"
  // plus the prefix, empty here.
  EXPECT_EQ(panel_title(panel), "AWS Profiles 🔍 de* ");
  panel.location = location::S3{"p", "b", ""};
  EXPECT_EQ(panel_title(panel), "S3: b/ 🔍 de* ");
}

TEST(PanelRows, NameColumnWidth) {
  // The cases match the width less 33, with a floor of 20: 100 gives 67, 54 gives 21, and 53 or
  // less gives 20.
  EXPECT_EQ(name_column_width(100), 67);
  EXPECT_EQ(name_column_width(40), 20);
  EXPECT_EQ(name_column_width(2), 20);
  EXPECT_EQ(name_column_width(53), 20);
  EXPECT_EQ(name_column_width(54), 21);
}

TEST(FunctionKeyBar, FromTheStateLabelsOrTheCoreBars) {
  AppState app = two_panels();
  // Non-empty resolved labels are drawn in place of the core bar.
  app.function_key_labels =
      resolve_function_key_labels(main_function_key_items(), app, app.left_panel);
  auto s = render(app, 80, 24);
  // "Copy Dir" is longer than its item: the items after it move right and the last is cut.
  EXPECT_ROW(s, 23,
             "01Help  02Sort  03View  04Filter05Copy Dir06Rename07Mkdir 08Delete09Advanced10Qu");
  // With two labels each item gets half of the 80 columns: "01Help" plus 34 blanks fills 40.
  app.function_key_labels = {{"01", "Help"}, {"02", "X"}};
  auto two = render(app, 80, 24);
  EXPECT_ROW(two, 23, pad("01Help" + std::string(34, ' ') + "02X", 80));

  app.function_key_labels.clear();
  app.advanced_mode = true;
  // At 83 columns ten items take 8 cells each, 80 in all, and the last 3 cells stay blank.
  auto adv = render(app, 83, 24);
  EXPECT_ROW(adv, 23,
             "01Help  02      03      04      05      06      07      08      09Back  10Quit     ");
  // Numbers are White on Black. Label text is Black on Cyan, label padding keeps Cyan with the
  // default foreground, and cells past the last item are Black.
  EXPECT_TRUE(testing::has_style(adv.cell(0, 23), Color::White, Color::Black, false));
  EXPECT_TRUE(testing::has_style(adv.cell(2, 23), Color::Black, Color::Cyan, false));
  EXPECT_TRUE(testing::has_style(adv.cell(6, 23), Color::Reset, Color::Cyan, false));
  EXPECT_TRUE(testing::has_style(adv.cell(10, 23), Color::Reset, Color::Cyan, false));
  EXPECT_TRUE(testing::has_style(adv.cell(81, 23), Color::Reset, Color::Black, false));

  app.advanced_mode = false;
  struct Case {
    PanelLocation where;
    std::string bar;
  };
  // Drives and Select Mode leave View, Rename, Mkdir and Delete empty, and Profiles shows Edit in
  // the third item.
  const Case cores[] = {
      {location::Drives{},
       "01Help  02Sort  03      04Filter05      06      07      08      09Advanced10Quit"},
      {location::SelectMode{},
       "01Help  02Sort  03      04Filter05      06      07      08      09Advanced10Quit"},
      {location::Profiles{},
       "01Help  02Sort  03Edit  04Filter05      06      07      08      09Advanced10Quit"},
      // Labels longer than their item push the rest right; the bar is cut at its end.
      {location::Buckets{"dev"},
       "01Help  02Sort  03Edit Conf04Filter05      06      07Add Conf08Del Conf09Advance"},
  };
  for (const auto& c : cores) {
    app.left_panel.location = c.where;
    auto core = render(app, 80, 24);
    EXPECT_ROW(core, 23, c.bar);
  }
}

}  // namespace
}  // namespace kel::ui
