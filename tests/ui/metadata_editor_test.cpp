// The metadata editor screen: its four areas in each sub-mode at two sizes, the state column,
// the selection colours, rows past the bottom, and server text that holds control bytes.
#include "ui/metadata_editor.hpp"

#include <gtest/gtest.h>

#include "screen.hpp"

namespace kel::ui {
namespace {

using testing::bottom_border;
using testing::boxed;
using testing::centered;
using testing::has_style;
using testing::pad;
using testing::render_with;
using testing::Screen;
using testing::top_border;
using tui::Color;

// Passed to the editor, which shows it followed by " - S3 Metadata Editor" in the title box.
const std::string kTitle = "kel - Kel Navigator";

MetadataEditorState editor() {
  MetadataEditorState s;
  s.profile = "default";
  s.bucket = "bkt";
  s.key = "docs/a.txt";
  // The two flags set to false/false, true/false and true/true show as a blank state, MOD and NEW.
  // Row 1, Cache-Control, is the selected one.
  s.entries = {{"Content-Type", "text/plain", false, false},
               {"Cache-Control", "max-age=1", true, false},
               {"x-amz-meta-new", "", true, true}};
  s.selected = 1;
  return s;
}

// Renders the editor alone onto a fresh screen of the given size.
Screen draw(const MetadataEditorState& s, std::uint16_t width, std::uint16_t height) {
  return render_with(width, height, [&](tui::Frame& f) { draw_metadata_editor(f, s, kTitle); });
}

// The column widths of the table at a screen width: 40 %, 45 % and 15 % of the inner width
// less the two blanks between the columns.
struct Columns {
  std::size_t key, value, state;
};
// Only widths 80 and 120 are used; any other width gets the 120 split. At 80 the inner 78 cells
// less two blanks leave 76 = 31 + 34 + 11; at 120, 116 = 47 + 52 + 17.
Columns columns(std::uint16_t width) {
  return width == 80 ? Columns{31, 34, 11} : Columns{47, 52, 17};
}

std::string table_row(std::uint16_t width, const std::string& key, const std::string& value,
                      const std::string& state) {
  Columns c = columns(width);
  // At width 80 this is 1 + 31 + 1 + 34 + 1 + 11 + 1 = 80 cells, so the state column starts at
  // column 68.
  return "│" + pad(key, c.key) + " " + pad(value, c.value) + " " + pad(state, c.state) + "│";
}

TEST(MetadataEditorScreen, BrowseAt80x24) {
  // Layout at 24 rows: title box on rows 0 to 2, profile and file on rows 4 and 5, the table from
  // its border on row 7 to row 20, and the key help on rows 21 to 23.
  Screen s = draw(editor(), 80, 24);
  EXPECT_ROW(s, 0, top_border("", 80));
  EXPECT_ROW(s, 1, boxed(centered(kTitle + " - S3 Metadata Editor", 78), 80));
  EXPECT_ROW(s, 2, bottom_border(80));
  EXPECT_TRUE(has_style(s.cell(0, 0), Color::Cyan, Color::Reset, true));  // border too
  EXPECT_TRUE(has_style(s.cell(30, 1), Color::Cyan, Color::Reset, true));
  EXPECT_ROW(s, 4, boxed("Profile: default  Bucket: bkt", 80));
  EXPECT_ROW(s, 5, boxed("File: docs/a.txt", 80));
  // "Profile: " fills columns 1 to 9, "default" 10 to 16, the two blanks 17 and 18, and "Bucket: "
  // starts at 19. Only the labels are bold.
  EXPECT_TRUE(s.cell(1, 4).bold);    // "Profile: "
  EXPECT_FALSE(s.cell(10, 4).bold);  // the profile
  EXPECT_FALSE(s.cell(18, 4).bold);  // the two blanks
  EXPECT_TRUE(s.cell(19, 4).bold);   // "Bucket: "
  EXPECT_ROW(s, 7, top_border(" Metadata (↑↓ navigate, F4 edit, F7 add, F8 delete) ", 80));
  EXPECT_ROW(s, 8, table_row(80, "Key", "Value", "State"));
  EXPECT_ROW(s, 9, table_row(80, "Content-Type", "text/plain", ""));
  EXPECT_ROW(s, 10, table_row(80, "Cache-Control", "max-age=1", "MOD"));
  EXPECT_ROW(s, 11, table_row(80, "x-amz-meta-new", "", "NEW"));
  EXPECT_ROW(s, 12, table_row(80, "", "", ""));
  EXPECT_ROW(s, 20, bottom_border(80));
  EXPECT_ROW(s, 21, centered("F2 Save All | F4 Edit | F7 Add | F8 Delete | F10 Cancel", 80));

  // Header White bold on DarkGray; the selected row White on Blue, its MOD tag Yellow; the
  // NEW tag Green; other rows plain.
  EXPECT_TRUE(has_style(s.cell(1, 8), Color::White, Color::DarkGray, true));
  // Column 20 lies in the padding after "Key": bold covers only the header text, while the colours
  // cover the whole row.
  EXPECT_TRUE(has_style(s.cell(20, 8), Color::White, Color::DarkGray, false));
  EXPECT_TRUE(has_style(s.cell(1, 10), Color::White, Color::Blue, false));
  EXPECT_TRUE(has_style(s.cell(78, 10), Color::White, Color::Blue, false));
  // Column 68 is the state column, where the Yellow MOD tag keeps the selection's Blue background.
  EXPECT_TRUE(has_style(s.cell(68, 10), Color::Yellow, Color::Blue, false));
  // NEW is Green on the default background because row 11 is not selected.
  EXPECT_TRUE(has_style(s.cell(68, 11), Color::Green, Color::Reset, false));
  EXPECT_TRUE(has_style(s.cell(1, 9), Color::Reset, Color::Reset, false));
  // The key help: Black on Cyan over all three rows.
  for (std::uint16_t y = 21; y < 24; ++y) {
    EXPECT_TRUE(has_style(s.cell(0, y), Color::Black, Color::Cyan, false)) << y;
  }
  // Browse mode places no cursor.
  EXPECT_EQ(s.cursor, std::nullopt);
}

TEST(MetadataEditorScreen, EachSubModeTitlesItsTableAndItsHelpAtBothSizes) {
  struct Case {
    const char* what;
    void (*set)(MetadataEditorState&);
    std::string title;
    std::string help;
    std::string selected_value;  // the value cell of the selected row
  };
  const Case cases[] = {
      {"browse", [](MetadataEditorState&) {},
       " Metadata (↑↓ navigate, F4 edit, F7 add, F8 delete) ",
       "F2 Save All | F4 Edit | F7 Add | F8 Delete | F10 Cancel", "max-age=1"},
      {"edit value",
       [](MetadataEditorState& s) {
         // While editing, the selected row's value cell shows the edit buffer followed by "_"
         // instead of the stored value.
         s.editing = true;
         s.edit_buffer = "ab";
       },
       " Metadata (Editing - Enter to save, ESC to cancel) ", "Enter Save | ESC Cancel", "ab_"},
      {"add user key", [](MetadataEditorState& s) { s.adding_key = true; },
       " Metadata (Adding User Key: x-amz-meta-_) ",
       "Type key name | Tab Switch to System | Enter Confirm | ESC Cancel", "max-age=1"},
      {"add user key, typed",
       [](MetadataEditorState& s) {
         s.adding_key = true;
         // The typed name follows the fixed "x-amz-meta-" prefix in the table title, then "_".
         s.new_key_buffer = "Color";
       },
       " Metadata (Adding User Key: x-amz-meta-Color_) ",
       "Type key name | Tab Switch to System | Enter Confirm | ESC Cancel", "max-age=1"},
      {"choose system key",
       [](MetadataEditorState& s) {
         s.adding_key = true;
         s.choosing_system_key = true;
         // Index 2 of the system key list is expected to name Content-Disposition in the title.
         s.system_key_index = 2;
       },
       " Metadata (Select System Key: Content-Disposition) ",
       "↑↓ Select | Tab Switch to User | Enter Confirm | ESC Cancel", "max-age=1"},
  };
  for (const Case& c : cases) {
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {120, 40}}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(w) + "x" + std::to_string(h));
      MetadataEditorState state = editor();
      c.set(state);
      Screen s = draw(state, w, h);
      // The table top and the selected row stay at rows 7 and 10 at both sizes. The help row (h -
      // 3) and the table's lower border (h - 4) move with the height, so the table takes the extra
      // rows.
      EXPECT_ROW(s, 7, top_border(c.title, w));
      EXPECT_ROW(s, 10, table_row(w, "Cache-Control", c.selected_value, "MOD"));
      EXPECT_TRUE(has_style(s.cell(2, 10), Color::White, Color::Blue, false));
      EXPECT_ROW(s, h - 3, centered(c.help, w));
      EXPECT_ROW(s, h - 4, bottom_border(w));
      EXPECT_ROW(s, 1, boxed(centered(kTitle + " - S3 Metadata Editor", w - 2), w));
    }
  }
}

TEST(MetadataEditorScreen, RowsPastTheBottomAreNotDrawnAndNoRowsLeaveTheHeader) {
  MetadataEditorState s = editor();
  s.entries.clear();
  // These entries are built from key and value only, so both flags keep their defaults and the
  // state column stays blank.
  for (int i = 0; i < 20; ++i) s.entries.push_back({"x-amz-meta-k" + std::to_string(i), "v"});
  s.selected = 19;
  Screen full = draw(s, 80, 24);
  // Rows 9 to 19 hold 11 entries, k0 to k10. The selected k19 lies below them and the table does
  // not scroll to it, so no drawn row gets the Blue selection background.
  EXPECT_ROW(full, 19, table_row(80, "x-amz-meta-k10", "v", ""));  // the last row that fits
  EXPECT_ROW(full, 20, bottom_border(80));
  EXPECT_FALSE(full.contains("x-amz-meta-k11"));
  for (std::uint16_t y = 9; y < 20; ++y) EXPECT_NE(full.cell(5, y).bg, Color::Blue) << y;

  s.entries.clear();
  s.selected = 0;
  // An empty list still draws the header row, with blank rows beneath it.
  Screen empty = draw(s, 80, 24);
  EXPECT_ROW(empty, 8, table_row(80, "Key", "Value", "State"));
  EXPECT_ROW(empty, 9, table_row(80, "", "", ""));
}

TEST(MetadataEditorScreen, ControlBytesFromTheServerAreNotSentToTheTerminal) {
  MetadataEditorState s = editor();
  // Escape and bell bytes in a value and in the key each become one U+FFFD; the text around them
  // is kept.
  s.entries[0].value = "a\x1b]0;owned\x07z";
  s.key = "docs/\x1b[2Jx.txt";
  Screen screen = draw(s, 80, 24);
  EXPECT_ROW(screen, 9, table_row(80, "Content-Type", "a\uFFFD]0;owned\uFFFDz", ""));
  EXPECT_ROW(screen, 5, boxed("File: docs/\uFFFD[2Jx.txt", 80));
}

}  // namespace
}  // namespace kel::ui
