// The bucket and profile configuration forms.
#include <cstdint>
#include <string>
#include <vector>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/dialogs.hpp"
#include "ui/helpers.hpp"

namespace kel::ui {

namespace {

// A bordered three-row box whose one inner row holds the centered title.
void draw_title(tui::Frame& frame, tui::Rect area, std::string text) {
  frame.render(tui::Paragraph{.lines = {tui::Line(std::move(text), styles::kTitle)},
                              .alignment = tui::Alignment::Center,
                              .block = tui::Block{}},
               area);
}

// The same box as the title, used for the key hint line.
void draw_hint_box(tui::Frame& frame, tui::Rect area, std::string_view text) {
  frame.render(tui::Paragraph{.lines = {tui::Line(text, styles::kHint)},
                              .alignment = tui::Alignment::Center,
                              .block = tui::Block{}},
               area);
}

// Label and value are one line in a bordered box, in the focus style when focused; text past the
// box edge is cut, not scrolled.
void draw_field(tui::Frame& frame, tui::Rect area, std::string text, bool focused) {
  frame.render(tui::Paragraph{.lines = {tui::Line(std::move(text),
                                                  focused ? styles::kFocused : tui::Style{})},
                              .block = tui::Block{}},
               area);
}

// The cursor stands `offset` cells right of `x` plus the cursor's character count; the sum
// wraps like the 16-bit cell coordinates and is not held inside the box.
void place_cursor(tui::Frame& frame, std::uint16_t x, std::uint16_t y, std::size_t offset,
                  std::size_t cursor) {
  // With x 4, offset 14 and cursor 3, the cursor lands at column 21.
  frame.set_cursor(static_cast<std::uint16_t>(x + offset + cursor), y);
}

void draw_buttons(tui::Frame& frame, tui::Rect area, bool save, bool cancel) {
  // Save wins when both flags are set; with neither set, both labels are plain.
  tui::Line line = save     ? tui::Line("[ SAVE ]  Cancel", styles::kSaveFocused)
                   : cancel ? tui::Line("Save  [ CANCEL ]", styles::kCancelFocused)
                            : tui::Line("Save  Cancel");
  frame.render(tui::Paragraph{.lines = {std::move(line)}, .alignment = tui::Alignment::Center},
               area);
}

// A label with a pointer to the form's own string, valid only during the draw call.
struct Field {
  std::string_view label;
  const std::string* value;
};

// One row per role ARN plus one for the hint, inside the box border. Role k has focus 6 + k, after
// the five text fields (0 to 4) and the path-style toggle (5).
void draw_role_box(tui::Frame& frame, tui::Rect area, const BucketForm& form) {
  tui::Block block{.title = tui::Line("Role ARNs")};
  frame.render(block, area);
  const std::size_t n = form.role_arns.size();
  std::vector<tui::Constraint> rows(n + 1, tui::Length{1});
  auto lines = tui::Layout::vertical(std::move(rows)).split(block.inner(area));
  for (std::size_t k = 0; k < n; ++k) {
    // Roles are numbered from 1. The prefix is ASCII, so its byte count equals its cells and
    // serves as the cursor offset.
    std::string prefix = "[" + std::to_string(k + 1) + "] ";
    const bool focused = form.focus == 6 + k;
    frame.render(tui::Paragraph{.lines = {tui::Line(prefix + form.role_arns[k],
                                                    focused ? styles::kFocused : tui::Style{})}},
                 lines[k]);
    if (focused) place_cursor(frame, lines[k].x, lines[k].y, prefix.size(), form.cursor);
  }
  // With no roles, the hint row stays empty.
  if (n >= 1) {
    frame.render(tui::Paragraph{.lines = {tui::Line("Press F7 to add role, F8 to remove last",
                                                    styles::kHint)}},
                 lines[n]);
  }
}

}  // namespace

void draw_bucket_config_form(tui::Frame& frame, const AppState& app) {
  const BucketForm& form = app.bucket_form;
  // Title, form body and hint box; the outer two are three rows high each.
  auto outer =
      tui::Layout::vertical({tui::Length{3}, tui::Min{0}, tui::Length{3}}).split(frame.area());
  draw_title(frame, outer[0], "Bucket Configuration for Profile: " + form.profile);

  // The five text fields and the path-style toggle take three-row boxes, followed by the role box
  // (at least three rows) and the buttons, all within a margin of 2.
  std::vector<tui::Constraint> rows(6, tui::Length{3});
  rows.push_back(tui::Min{3});
  rows.push_back(tui::Length{3});
  rows.push_back(tui::Length{3});
  auto boxes = tui::Layout::vertical(std::move(rows)).margin(2).split(outer[1]);

  const Field fields[] = {{"Bucket Name: ", &form.name},
                          {"Base Folder: ", &form.base_folder},
                          {"Description: ", &form.description},
                          {"Region: ", &form.region},
                          {"Endpoint URL (optional): ", &form.endpoint_url}};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const bool focused = form.focus == i;
    draw_field(frame, boxes[i], std::string(fields[i].label) + *fields[i].value, focused);
    if (focused) {
      // The text row lies one below the box top, and the x offset is 1 for the border plus the
      // label's bytes. "Region: " is 8 bytes, so with cursor 3 the cursor lands 12 cells right of
      // the box.
      place_cursor(frame, boxes[i].x, static_cast<std::uint16_t>(boxes[i].y + 1),
                   1 + fields[i].label.size(), form.cursor);
    }
  }
  // The toggle has focus 5; the check mark shows path style on.
  draw_field(frame, boxes[5],
             std::string(form.path_style ? "[✓]" : "[ ]") + " Force Path Style (for Minio/Ceph)",
             form.focus == 5);
  draw_role_box(frame, boxes[6], form);
  const std::size_t n = form.role_arns.size();
  // The buttons' focus values follow the roles: with 2 roles, Save is 8 and Cancel is 9, so adding
  // a role moves them.
  draw_buttons(frame, boxes[7], form.focus == 6 + n, form.focus == 7 + n);
  draw_hint_box(frame, outer[2],
                "↑/↓: Navigate | Type: Edit | Space: Toggle Path Style | F7: Add role | F8: Remove "
                "role | Enter: Save/Cancel | Esc: Cancel");
}

void draw_profile_config_form(tui::Frame& frame, const AppState& app) {
  const ProfileForm& form = app.profile_form;
  auto outer =
      tui::Layout::vertical({tui::Length{3}, tui::Min{0}, tui::Length{3}}).split(frame.area());
  draw_title(frame, outer[0], "Profile Configuration: " + form.profile);
  // Description, setup script and buttons sit in three-row boxes within a margin of 2. Focus 0 and
  // 1 are the fields, 2 is Save and 3 is Cancel.
  auto boxes = tui::Layout::vertical({tui::Length{3}, tui::Length{3}, tui::Length{3}})
                   .margin(2)
                   .split(outer[1]);
  const Field fields[] = {{"Description: ", &form.description},
                          {"Setup Script: ", &form.setup_script}};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const bool focused = form.focus == i;
    draw_field(frame, boxes[i], std::string(fields[i].label) + *fields[i].value, focused);
    if (focused) {
      place_cursor(frame, boxes[i].x, static_cast<std::uint16_t>(boxes[i].y + 1),
                   1 + fields[i].label.size(), form.cursor);
    }
  }
  draw_buttons(frame, boxes[2], form.focus == 2, form.focus == 3);
  // The same hint box as the bucket form, without the toggle and role keys.
  draw_hint_box(frame, outer[2],
                "↑/↓: Navigate | Type: Edit field | Enter: Save/Cancel | Esc: Cancel");
}

}  // namespace kel::ui
