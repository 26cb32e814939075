// The metadata editor screen.
#include "ui/metadata_editor.hpp"

#include <string>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"

namespace kel::ui {

namespace {

// Styles used only by this screen; the shared ones come from styles in helpers.hpp.
constexpr tui::Style kHeaderCell{.fg = tui::Color::White, .bold = true};
constexpr tui::Style kHeaderRow{.fg = tui::Color::White, .bg = tui::Color::DarkGray};
constexpr tui::Style kSelectedRow{.fg = tui::Color::White, .bg = tui::Color::Blue};
constexpr tui::Style kHelp{.fg = tui::Color::Black, .bg = tui::Color::Cyan};
constexpr tui::Style kBold{.bold = true};

// is_new is tested first, so an entry that is both new and modified is tagged NEW; an unchanged
// entry gets an empty span so the State cell still exists.
tui::Span state_tag(const MetadataEntry& entry) {
  if (entry.is_new) return tui::Span("NEW", tui::Style{.fg = tui::Color::Green});
  if (entry.modified) return tui::Span("MOD", tui::Style{.fg = tui::Color::Yellow});
  return tui::Span("", tui::Style{.fg = tui::Color::White});
}

}  // namespace

// The three header cells are in the same order as the cells built by metadata_table_rows and the
// three column widths of draw_metadata_editor.
tui::Row metadata_table_header_cells() {
  return tui::Row{.cells = {tui::Line(tui::Span("Key", kHeaderCell)),
                            tui::Line(tui::Span("Value", kHeaderCell)),
                            tui::Line(tui::Span("State", kHeaderCell))},
                  .style = kHeaderRow};
}

// One row per entry, in entries order; the row whose index equals state.selected gets the blue
// style.
std::vector<tui::Row> metadata_table_rows(const MetadataEditorState& state) {
  std::vector<tui::Row> rows;
  rows.reserve(state.entries.size());
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    const MetadataEntry& entry = state.entries[i];
    const bool selected = i == state.selected;
    // While editing, the selected row shows the unsaved edit_buffer with a trailing "_" as a
    // cursor instead of the stored value; other rows show their stored value.
    std::string value = state.editing && selected ? state.edit_buffer + "_" : entry.value;
    rows.push_back(tui::Row{
        .cells = {tui::Line(entry.key), tui::Line(std::move(value)), tui::Line(state_tag(entry))},
        .style = selected ? kSelectedRow : tui::Style{}});
  }
  return rows;
}

std::string metadata_table_title(const MetadataEditorState& state) {
  // The title names the current sub-mode; Browse and any other value fall through to the
  // navigation hint after the switch.
  switch (state.sub_mode()) {
    case MetadataEditorSubMode::ChooseSystemKey:
      // Requires system_key_index to be a valid index into SYSTEM_METADATA_KEYS.
      return " Metadata (Select System Key: " +
             std::string(SYSTEM_METADATA_KEYS[state.system_key_index]) + ") ";
    case MetadataEditorSubMode::AddUserKey:
      // The key being typed is shown after the x-amz-meta- prefix with a "_" cursor.
      return " Metadata (Adding User Key: x-amz-meta-" + state.new_key_buffer + "_) ";
    case MetadataEditorSubMode::EditValue:
      return " Metadata (Editing - Enter to save, ESC to cancel) ";
    case MetadataEditorSubMode::Browse:
      break;
  }
  return " Metadata (↑↓ navigate, F4 edit, F7 add, F8 delete) ";
}

// Returns views of string literals, which live for the whole program, so the views stay valid
// after the call.
std::string_view metadata_help_line(const MetadataEditorState& state) {
  switch (state.sub_mode()) {
    case MetadataEditorSubMode::ChooseSystemKey:
      return "↑↓ Select | Tab Switch to User | Enter Confirm | ESC Cancel";
    case MetadataEditorSubMode::AddUserKey:
      return "Type key name | Tab Switch to System | Enter Confirm | ESC Cancel";
    case MetadataEditorSubMode::EditValue:
      return "Enter Save | ESC Cancel";
    case MetadataEditorSubMode::Browse:
      break;
  }
  return "F2 Save All | F4 Edit | F7 Add | F8 Delete | F10 Cancel";
}

void draw_metadata_editor(tui::Frame& frame, const MetadataEditorState& state,
                          std::string_view title) {
  // A title box of 3 rows (one line inside a border), 4 rows for the two info lines in their
  // border, the table takes the rest, and 3 rows for the help line.
  auto areas = tui::Layout::vertical({tui::Length{3}, tui::Length{4}, tui::Min{0}, tui::Length{3}})
                   .split(frame.area());

  frame.render(tui::Paragraph{.lines = {tui::Line(std::string(title) + " - S3 Metadata Editor")},
                              .style = styles::kTitle,
                              .alignment = tui::Alignment::Center,
                              .block = tui::Block{}},
               areas[0]);

  frame.render(tui::Paragraph{.lines = {tui::Line(std::vector<tui::Span>{
                                            tui::Span("Profile: ", kBold), tui::Span(state.profile),
                                            tui::Span("  "), tui::Span("Bucket: ", kBold),
                                            tui::Span(state.bucket)}),
                                        tui::Line(std::vector<tui::Span>{tui::Span("File: ", kBold),
                                                                         tui::Span(state.key)})},
                              .block = tui::Block{}},
               areas[1]);

  // Widths of 40, 45 and 15 per cent cover the Key, Value and State cells.
  frame.render(tui::Table{.header = metadata_table_header_cells(),
                          .rows = metadata_table_rows(state),
                          .widths = {tui::Percentage{40}, tui::Percentage{45}, tui::Percentage{15}},
                          .block = tui::Block{.title = tui::Line(metadata_table_title(state))}},
               areas[2]);

  // The help text follows the sub-mode like the table title, so both change together when the
  // editor's mode changes.
  frame.render(tui::Paragraph{.lines = {tui::Line(std::string(metadata_help_line(state)))},
                              .style = kHelp,
                              .alignment = tui::Alignment::Center},
               areas[3]);
}

}  // namespace kel::ui
