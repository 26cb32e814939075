// The sort and delete dialogs, the input prompt and the help screen.
#include "ui/dialogs.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"

namespace kel::ui {

// Twenty-one lines, drawn as they stand in one bordered paragraph; lines past the box's bottom are
// cut.
const std::array<std::string_view, 21> kHelpLines = {
    "Navigation:",
    "  ↑/↓         - Navigate in active panel",
    "  Tab         - Switch between left/right panel",
    "  Enter       - Open selected item (profile/folder/bucket)",
    "  Backspace   - Go to parent directory",
    "",
    "Function Keys:",
    "  F1          - Show this help",
    "  F2          - Sort (Name, Size, Date)",
    "  F3          - Edit (Profile/Bucket) / View file (S3/Filesystem)",
    "  F4          - Filter items",
    "  F5          - Copy from active to inactive panel",
    "  F6          - Rename file/folder (S3/Filesystem)",
    "  F7          - Create bucket config (BucketList) / Create folder (S3/Filesystem)",
    "  F8          - Delete selected item",
    "  F9          - Toggle Advanced Mode",
    "  F10         - Quit application",
    "  F12         - Toggle active panel between AWS-S3-Mode or local Filesystem",
    "",
    "General:",
    "  q/Esc       - Quit application / Close dialog",
};

const std::array<std::string_view, 6> kSortLabels = {
    "Name A→Z (alphabetically ascending)",
    "Name Z→A (alphabetically descending)",
    "Size ↑ (small to large)",
    "Size ↓ (large to small)",
    "Date ↑ (oldest to newest)",
    "Date ↓ (newest to oldest)",
};

namespace {

// A single centered line with no border; in a taller area it sits on the top row.
void draw_centered(tui::Frame& frame, tui::Rect area, std::string text, tui::Style style) {
  frame.render(tui::Paragraph{.lines = {tui::Line(std::move(text), style)},
                              .alignment = tui::Alignment::Center},
               area);
}

}  // namespace

// centered_rect picks the dialog box inside the frame; the border is drawn first, and the layout
// splits only its inner area.
void draw_sort_options_dialog(tui::Frame& frame, const AppState& app) {
  tui::Rect area = centered_rect(60, 50, frame.area());
  tui::Block block{.title = tui::Line("Sort Options"), .border_style = styles::kActiveBorder};
  frame.render(block, area);
  // Six one-row labels, then a filler that takes what is left, then the hint row, all inside the
  // border plus a margin of 1. lines[6] is the filler and lines.back() is the hint.
  std::vector<tui::Constraint> rows(kSortLabels.size(), tui::Length{1});
  rows.push_back(tui::Min{0});
  rows.push_back(tui::Length{1});
  auto lines = tui::Layout::vertical(std::move(rows)).margin(1).split(block.inner(area));
  for (std::size_t i = 0; i < kSortLabels.size(); ++i) {
    const bool chosen = app.sort_selection == i;
    // The label at sort_selection gets a filled marker and the focus style; every other label gets
    // an empty one.
    std::string text = std::string(chosen ? "● " : "○ ") + std::string(kSortLabels[i]);
    frame.render(tui::Paragraph{.lines = {tui::Line(std::move(text),
                                                    chosen ? styles::kFocused : tui::Style{})}},
                 lines[i]);
  }
  draw_centered(frame, lines.back(), "↑/↓: Select | Enter: Apply | Esc: Cancel", styles::kHint);
}

void draw_delete_confirmation(tui::Frame& frame, const AppState& app) {
  const DeleteConfirmation& dialog = app.delete_confirmation;
  tui::Rect area = centered_rect(70, 30, frame.area());
  tui::Block block{.title = tui::Line("Delete Confirmation"),
                   .border_style = tui::Style{.fg = tui::Color::Red}};
  frame.render(block, area);
  // A three-row question (drawn on its top row), the target on one row, a filler whose top row
  // holds the buttons, and the hint row at the bottom.
  auto rows = tui::Layout::vertical({tui::Length{3}, tui::Length{1}, tui::Min{0}, tui::Length{1}})
                  .margin(1)
                  .split(block.inner(area));
  draw_centered(frame, rows[0],
                std::string("Do you really want to delete this ") +
                    (dialog.is_dir ? "directory" : "file") + "?",
                styles::kFocused);
  draw_centered(frame, rows[1], dialog.shown_target, tui::Style{.fg = tui::Color::Cyan});
  // Button 0 puts the brackets on Delete; any other value puts them on Cancel.
  if (dialog.button == 0) {
    draw_centered(frame, rows[2], "[ DELETE ]  Cancel", styles::kCancelFocused);
  } else {
    draw_centered(frame, rows[2], "Delete  [ CANCEL ]", styles::kSaveFocused);
  }
  draw_centered(frame, rows[3], "←/→ or Tab: Select | Enter: Confirm | Esc: Cancel", styles::kHint);
}

void draw_input_prompt(tui::Frame& frame, const AppState& app) {
  const InputState& input = app.input;
  tui::Rect area = centered_rect(70, 20, frame.area());
  frame.render(
      tui::Paragraph{
          .lines = {tui::Line(input.text, tui::Style{.fg = tui::Color::Yellow})},
          .block = tui::Block{.title = tui::Line(input.prompt), .style = styles::kMessageBox}},
      area);
  // The text does not scroll, so the cursor stops at the last inner column.
  std::uint64_t column = std::uint64_t{area.x} + input.cursor + 1;
  // The text row starts at area.x + 1, after the left border, and its last column is area.x +
  // width - 2. Sums in 64 bits cannot wrap before the clamp. For example, x 10, width 20 and
  // cursor 30 give 41, clamped to 28.
  std::uint64_t last = area.width >= 2 ? std::uint64_t{area.x} + area.width - 2 : area.x;
  // The cursor row is area.y + 1, the one text row inside the top border.
  frame.set_cursor(static_cast<std::uint16_t>(std::min(column, last)),
                   static_cast<std::uint16_t>(area.y + 1));
}

void draw_help_screen(tui::Frame& frame, const AppState& app) {
  // A three-row box holds the centered title on its one inner row; the help text takes the rest of
  // the frame.
  auto rows = tui::Layout::vertical({tui::Length{3}, tui::Min{0}}).split(frame.area());
  frame.render(tui::Paragraph{.lines = {tui::Line(app.title + " - Help", styles::kTitle)},
                              .alignment = tui::Alignment::Center,
                              .block = tui::Block{}},
               rows[0]);
  // Each string_view becomes an unstyled Line.
  std::vector<tui::Line> lines(kHelpLines.begin(), kHelpLines.end());
  frame.render(tui::Paragraph{.lines = std::move(lines), .block = tui::Block{}}, rows[1]);
}

}  // namespace kel::ui
