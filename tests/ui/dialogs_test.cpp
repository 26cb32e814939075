// The forms, the sort and delete dialogs, the input prompt with its cursor, and help.
#include "ui/dialogs.hpp"

#include <gtest/gtest.h>

#include "screen.hpp"

namespace kel::ui {
namespace {

using testing::bottom_border;
using testing::boxed;
using testing::centered;
using testing::pad;
using testing::render;
using testing::top_border;
using tui::Color;

AppState in_mode(AppMode mode) {
  // A default state with only the mode set.
  AppState app;
  app.mode = mode;
  return app;
}

// A full-width row holding a box `width` cells wide that starts at column `x`.
std::string framed_at(std::size_t x, std::string box, std::size_t screen_width) {
  // x blanks, then the box, then padding to the screen width.
  return pad(std::string(x, ' ') + box, screen_width);
}

// Focus counts fields from the top (region is 3), then one slot per role from 6, then Save and
// Cancel: with two roles Save is 8 and Cancel 9, with none 6 and 7. Cursor is the character offset
// in the focused text.
AppState bucket_form(std::vector<std::string> roles, std::size_t focus, std::size_t cursor) {
  AppState app = in_mode(AppMode::BucketForm);
  app.bucket_form = BucketForm{.profile = "dev",
                               .name = "mybucket",
                               .base_folder = "data/",
                               .description = "prod",
                               .region = "eu-west-1",
                               .role_arns = std::move(roles),
                               .endpoint_url = "",
                               .focus = focus,
                               .cursor = cursor,
                               .path_style = true};
  return app;
}

TEST(BucketForm, FieldsTitleHintAndRegionCursorAt120x40) {
  AppState app = bucket_form({}, 3, 4);
  auto s = render(app, 120, 40);
  // The title row sits inside the outer border, centred in its 118 inner cells.
  EXPECT_ROW(s, 1, boxed(centered("Bucket Configuration for Profile: dev", 118), 120));
  EXPECT_TRUE(testing::has_style(s.cell(60, 1), Color::Cyan, Color::Reset, true));
  // Field boxes start at column 2, 116 cells wide and three rows each, so their text rows are 6,
  // 9, 12 and so on.
  EXPECT_ROW(s, 5, framed_at(2, top_border("", 116), 120));
  EXPECT_ROW(s, 6, framed_at(2, boxed("Bucket Name: mybucket", 116), 120));
  EXPECT_ROW(s, 9, framed_at(2, boxed("Base Folder: data/", 116), 120));
  EXPECT_ROW(s, 12, framed_at(2, boxed("Description: prod", 116), 120));
  EXPECT_ROW(s, 15, framed_at(2, boxed("Region: eu-west-1", 116), 120));
  EXPECT_ROW(s, 18, framed_at(2, boxed("Endpoint URL (optional): ", 116), 120));
  EXPECT_ROW(s, 21, framed_at(2, boxed("[✓] Force Path Style (for Minio/Ceph)", 116), 120));
  EXPECT_ROW(s, 23, framed_at(2, top_border("Role ARNs", 116), 120));
  // Without a role the box stays empty.
  EXPECT_ROW(s, 24, framed_at(2, boxed("", 116), 120));
  EXPECT_ROW(s, 29, pad(std::string(2, ' ') + centered("Save  Cancel", 116), 120));
  const std::string hint =
      "↑/↓: Navigate | Type: Edit | Space: Toggle Path Style | F7: Add role | F8: Remove role | "
      "Enter: Save/Cancel | Esc: Can";  // cut at the border
  // The hint is longer than the 118 inner cells, so the bottom box cuts it.
  EXPECT_ROW(s, 38, boxed(hint, 120));
  EXPECT_EQ(s.cell(10, 38).fg, Color::Gray);

  // The focused field is Yellow and bold; the others are plain.
  EXPECT_TRUE(testing::has_style(s.cell(4, 15), Color::Yellow, Color::Reset, true));
  EXPECT_TRUE(testing::has_style(s.cell(4, 6), Color::Reset, Color::Reset, false));
  ASSERT_TRUE(s.cursor.has_value());
  // 13 is the box's border cell, the 8-cell label "Region: " and cursor offset 4.
  EXPECT_EQ(*s.cursor, (tui::Position{2 + 13, 15}));
}

TEST(BucketForm, RoleLinesCursorAndButtons) {
  AppState app = bucket_form({"arn:aws:iam::1:role/a", "arn:aws:iam::2:role/b"}, 7, 5);
  auto s = render(app, 120, 40);
  EXPECT_ROW(s, 24, framed_at(2, boxed("[1] arn:aws:iam::1:role/a", 116), 120));
  EXPECT_ROW(s, 25, framed_at(2, boxed("[2] arn:aws:iam::2:role/b", 116), 120));
  EXPECT_ROW(s, 26, framed_at(2, boxed("Press F7 to add role, F8 to remove last", 116), 120));
  EXPECT_TRUE(testing::has_style(s.cell(3, 25), Color::Yellow, Color::Reset, true));
  EXPECT_TRUE(testing::has_style(s.cell(3, 24), Color::Reset, Color::Reset, false));
  EXPECT_EQ(s.cell(3, 26).fg, Color::Gray);
  ASSERT_TRUE(s.cursor.has_value());
  // Column 3 is the role box's first inner cell, "[2] " takes 4 cells, and the cursor offset is 5.
  EXPECT_EQ(*s.cursor, (tui::Position{3 + 4 + 5, 25}));

  struct Case {
    std::size_t roles, focus;
    std::string buttons;
    tui::Style style;
  };
  const Case cases[] = {
      {2, 8, "[ SAVE ]  Cancel", {.fg = Color::Green, .bold = true}},
      {2, 9, "Save  [ CANCEL ]", {.fg = Color::Red, .bold = true}},
      {0, 6, "[ SAVE ]  Cancel", {.fg = Color::Green, .bold = true}},
      {0, 7, "Save  [ CANCEL ]", {.fg = Color::Red, .bold = true}},
      {0, 5, "Save  Cancel", {}},
  };
  for (const auto& c : cases) {
    AppState form = bucket_form(std::vector<std::string>(c.roles, "arn"), c.focus, 0);
    auto t = render(form, 120, 40);
    EXPECT_ROW(t, 29, pad(std::string(2, ' ') + centered(c.buttons, 116), 120));
    // The style is read at the first cell of the button row, the S of Save even when Cancel is
    // focused, and it must carry the focused button's colour.
    auto col = t.column_of(29, c.buttons);
    ASSERT_TRUE(col.has_value());
    const tui::Cell& cell = t.cell(*col, 29);
    EXPECT_EQ(cell.fg, c.style.fg.value_or(Color::Reset)) << c.focus;
    EXPECT_EQ(cell.bold, c.style.bold) << c.focus;
    // The buttons and the path-style box take no cursor.
    EXPECT_FALSE(t.cursor.has_value()) << c.focus;
  }
}

TEST(BucketForm, RoleListLongerThanItsBoxShowsWhatFits) {
  std::vector<std::string> roles;
  // Nine roles, more than the role box can show.
  for (int i = 1; i <= 9; ++i) roles.push_back("arn:" + std::to_string(i));
  AppState app = bucket_form(roles, 0, 0);
  auto s = render(app, 120, 40);
  // The box has four inner rows: roles 1 to 4, no hint, its own border and the buttons intact.
  for (std::uint16_t k = 0; k < 4; ++k) {
    EXPECT_ROW(
        s, 24 + k,
        framed_at(2, boxed("[" + std::to_string(k + 1) + "] arn:" + std::to_string(k + 1), 116),
                  120));
  }
  // The box's bottom border stays on row 28, so the list never spills into the buttons on row 29.
  EXPECT_ROW(s, 28, framed_at(2, bottom_border(116), 120));
  EXPECT_ROW(s, 29, pad(std::string(2, ' ') + centered("Save  Cancel", 116), 120));
  EXPECT_FALSE(s.contains("Press F7"));
}

TEST(ProfileForm, FieldsButtonsAndCursor) {
  AppState app = in_mode(AppMode::ProfileForm);
  app.profile_form = ProfileForm{.profile = "dev",
                                 .description = "Development",
                                 .setup_script = "login.cmd",
                                 .focus = 1,
                                 .cursor = 2};
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 1, boxed(centered("Profile Configuration: dev", 78), 80));
  EXPECT_ROW(s, 6, framed_at(2, boxed("Description: Development", 76), 80));
  EXPECT_ROW(s, 9, framed_at(2, boxed("Setup Script: login.cmd", 76), 80));
  // With fewer fields the buttons come up to row 11.
  EXPECT_ROW(s, 11, pad("  " + centered("Save  Cancel", 76), 80));
  EXPECT_ROW(s, 22,
             boxed(centered("↑/↓: Navigate | Type: Edit field | Enter: Save/Cancel | Esc: "
                            "Cancel",
                            78),
                   80));
  EXPECT_TRUE(testing::has_style(s.cell(4, 9), Color::Yellow, Color::Reset, true));
  ASSERT_TRUE(s.cursor.has_value());
  // 15 is the border cell plus the 14-cell label "Setup Script: ", then cursor offset 2.
  EXPECT_EQ(*s.cursor, (tui::Position{2 + 15 + 2, 9}));

  app.profile_form.focus = 0;
  app.profile_form.cursor = 0;
  auto first = render(app, 80, 24);
  ASSERT_TRUE(first.cursor.has_value());
  // 14 is the border plus the 13-cell label "Description: ", with cursor offset 0.
  EXPECT_EQ(*first.cursor, (tui::Position{2 + 14, 6}));

  // This form has two fields, so focus 2 is Save and 3 is Cancel.
  app.profile_form.focus = 3;
  auto cancel = render(app, 80, 24);
  EXPECT_ROW(cancel, 11, pad("  " + centered("Save  [ CANCEL ]", 76), 80));
  EXPECT_TRUE(testing::has_style(cancel.cell(*cancel.column_of(11, "Save"), 11), Color::Red,
                                 Color::Reset, true));
  EXPECT_FALSE(cancel.cursor.has_value());
}

TEST(SortDialog, OptionsMarkTheSelectionOnAnEmptyScreen) {
  AppState app = in_mode(AppMode::SortDialog);
  // Selection 4 is the fifth option, the only one marked ●.
  app.sort_selection = 4;
  auto s = render(app, 80, 24);
  // The 48-wide dialog is centred: (80 - 48) / 2 = 16.
  EXPECT_ROW(s, 6, framed_at(16, top_border("Sort Options", 48), 80));
  const char* lines[] = {"○ Name A→Z (alphabetically ascending)",
                         "○ Name Z→A (alphabetically descending)",
                         "○ Size ↑ (small to large)",
                         "○ Size ↓ (large to small)",
                         "● Date ↑ (oldest to newest)",
                         "○ Date ↓ (newest to oldest)"};
  for (std::uint16_t i = 0; i < 6; ++i) {
    // Each option is padded to 44 cells between one-blank margins inside the border.
    EXPECT_ROW(s, 8 + i, framed_at(16, boxed(" " + pad(lines[i], 44) + " ", 48), 80));
  }
  EXPECT_ROW(
      s, 15,
      framed_at(16, boxed(" " + centered("↑/↓: Select | Enter: Apply | Esc: Cancel", 44) + " ", 48),
                80));
  EXPECT_ROW(s, 17, framed_at(16, bottom_border(48), 80));
  // Row 12 holds the selected option in Yellow and bold; row 11 is plain.
  EXPECT_TRUE(testing::has_style(s.cell(18, 12), Color::Yellow, Color::Reset, true));
  EXPECT_TRUE(testing::has_style(s.cell(18, 11), Color::Reset, Color::Reset, false));
  EXPECT_EQ(s.cell(16, 6).fg, Color::Yellow);
  // Only the dialog: no header, no panels, no key bar.
  EXPECT_EQ(s.row(0), std::string(80, ' '));
  EXPECT_EQ(s.row(23), std::string(80, ' '));
  EXPECT_FALSE(s.cursor.has_value());
}

TEST(DeleteDialog, QuestionTargetAndButtons) {
  AppState app = in_mode(AppMode::DeleteDialog);
  app.active_panel = 0;
  app.left_panel.location = location::S3{"dev", "bkt", "p/"};
  app.delete_confirmation =
      DeleteConfirmation{target::S3Key{"p/photos/"}, "photos", 1, true, "s3://bkt/p/photos/"};
  auto s = render(app, 120, 40);
  // The 84-wide dialog is centred: (120 - 84) / 2 = 18.
  EXPECT_ROW(s, 14, framed_at(18, top_border("Delete Confirmation", 84), 120));
  EXPECT_EQ(s.cell(18, 14).fg, Color::Red);
  EXPECT_ROW(
      s, 16,
      framed_at(18,
                boxed(" " + centered("Do you really want to delete this directory?", 80) + " ", 84),
                120));
  EXPECT_ROW(s, 19, framed_at(18, boxed(" " + centered("s3://bkt/p/photos/", 80) + " ", 84), 120));
  EXPECT_ROW(s, 20, framed_at(18, boxed(" " + centered("Delete  [ CANCEL ]", 80) + " ", 84), 120));
  EXPECT_ROW(
      s, 23,
      framed_at(
          18,
          boxed(" " + centered("←/→ or Tab: Select | Enter: Confirm | Esc: Cancel", 80) + " ", 84),
          120));
  EXPECT_TRUE(
      testing::has_style(s.cell(*s.column_of(16, "Do"), 16), Color::Yellow, Color::Reset, true));
  EXPECT_EQ(s.cell(*s.column_of(19, "s3://"), 19).fg, Color::Cyan);
  // The unfocused Delete is still Green and bold.
  EXPECT_TRUE(
      testing::has_style(s.cell(*s.column_of(20, "Delete"), 20), Color::Green, Color::Reset, true));
  EXPECT_EQ(s.cell(*s.column_of(23, "Tab"), 23).fg, Color::Gray);

  app.left_panel.location = location::Local{"/home/u"};
  app.delete_confirmation =
      DeleteConfirmation{target::LocalPath{"/home/u/a.txt"}, "a.txt", 0, false, "/home/u/a.txt"};
  auto file = render(app, 120, 40);
  EXPECT_ROW(
      file, 16,
      framed_at(18, boxed(" " + centered("Do you really want to delete this file?", 80) + " ", 84),
                120));
  EXPECT_ROW(file, 19, framed_at(18, boxed(" " + centered("/home/u/a.txt", 80) + " ", 84), 120));
  EXPECT_ROW(file, 20,
             framed_at(18, boxed(" " + centered("[ DELETE ]  Cancel", 80) + " ", 84), 120));
  EXPECT_TRUE(testing::has_style(file.cell(*file.column_of(20, "[ DELETE"), 20), Color::Red,
                                 Color::Reset, true));

  // A bucket configuration has no target text.
  app.delete_confirmation = DeleteConfirmation{target::None{}, "logs", 0, false, ""};
  auto bucket = render(app, 120, 40);
  // The target row is then only its border and blanks.
  EXPECT_ROW(bucket, 19, framed_at(18, boxed("", 84), 120));
}

TEST(InputPrompt, TextIsCutAndTheCursorHeldInside) {
  AppState app = in_mode(AppMode::Input);
  app.input.prompt = "Create folder:";
  app.input.text = "new";
  app.input.cursor = 3;
  auto s = render(app, 80, 24);
  // The 56-wide prompt box is centred at (80 - 56) / 2 = 12, with the prompt as its title on row
  // 10.
  EXPECT_ROW(s, 10, framed_at(12, top_border("Create folder:", 56), 80));
  EXPECT_ROW(s, 11, framed_at(12, boxed("new", 56), 80));
  EXPECT_ROW(s, 14, framed_at(12, bottom_border(56), 80));
  EXPECT_TRUE(testing::has_style(s.cell(13, 11), Color::Yellow, Color::Black, false));
  // The black background fills the box's inner area and its border as well as the text.
  EXPECT_TRUE(testing::has_style(s.cell(40, 12), Color::Reset, Color::Black, false));
  EXPECT_TRUE(testing::has_style(s.cell(12, 10), Color::Reset, Color::Black, false));
  ASSERT_TRUE(s.cursor.has_value());
  // Box left edge 12, border 1, cursor offset 3.
  EXPECT_EQ(*s.cursor, (tui::Position{12 + 3 + 1, 11}));

  app.input.text = std::string(100, 'x');
  app.input.cursor = 100;
  auto full = render(app, 80, 24);
  // 100 characters are cut to the 54 inner cells.
  EXPECT_ROW(full, 11, framed_at(12, "│" + std::string(54, 'x') + "│", 80));
  ASSERT_TRUE(full.cursor.has_value());
  // The cursor stops at 66, the last inner column, rather than passing the right border.
  EXPECT_EQ(*full.cursor, (tui::Position{12 + 56 - 2, 11}));

  // Cursor positions count characters, not bytes.
  app.input.text = "äöü";
  app.input.cursor = 2;
  auto wide = render(app, 80, 24);
  ASSERT_TRUE(wide.cursor.has_value());
  // Each of these characters is two bytes, yet offset 2 gives column 15, not one based on byte
  // count.
  EXPECT_EQ(*wide.cursor, (tui::Position{12 + 2 + 1, 11}));

  // A double-width character still counts as one.
  app.input.text = "日本語";
  app.input.cursor = 2;
  auto cjk = render(app, 80, 24);
  // All three double-width characters fit, six cells in all.
  EXPECT_ROW(cjk, 11, framed_at(12, boxed("日本語", 56), 80));
  ASSERT_TRUE(cjk.cursor.has_value());
  EXPECT_EQ(*cjk.cursor, (tui::Position{12 + 2 + 1, 11}));
}

TEST(HelpScreen, ShowsWhatFitsOfTheHelpText) {
  AppState app = in_mode(AppMode::Help);
  // A 20-row screen: help title on row 1, text from row 4 to 18, bottom border on 19.
  auto s = render(app, 80, 20);
  EXPECT_ROW(s, 1, boxed(centered("kel - Kel Navigator - Help", 78), 80));
  EXPECT_TRUE(testing::has_style(s.cell(40, 1), Color::Cyan, Color::Reset, true));
  for (std::uint16_t i = 0; i < 15; ++i) {
    std::string line(kHelpLines[i]);
    // Lines wider than the 78 inner cells are cut, so they are checked on their own below.
    if (tui::display_width(line) > 78) continue;
    EXPECT_ROW(s, 4 + i, boxed(line, 80));
  }
  EXPECT_ROW(
      s, 17,
      boxed("  F7          - Create bucket config (BucketList) / Create folder (S3/Filesyst", 80));
  EXPECT_ROW(s, 18, boxed("  F8          - Delete selected item", 80));
  EXPECT_ROW(s, 19, bottom_border(80));
  // Lines after the fifteenth, such as the F9 one, have no room.
  EXPECT_FALSE(s.contains("F9"));
  EXPECT_FALSE(s.cursor.has_value());

  // Every key line has its key from the third character and its dash in the fifteenth.
  for (auto line : kHelpLines) {
    if (!line.starts_with("  ")) continue;
    std::size_t dash = line.find(" - ");
    ASSERT_NE(dash, std::string_view::npos) << line;
    // Width through the blank before the dash is 14, so the dash is the fifteenth cell.
    EXPECT_EQ(tui::display_width(line.substr(0, dash + 1)), 14u) << line;
  }
}

}  // namespace
}  // namespace kel::ui
