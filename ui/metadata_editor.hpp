// The metadata editor's full screen: the title, the object it edits, the table of its entries
// with the sub-mode in the box title, and the key help. Drawn from the editor's state alone.
#pragma once

#include <string_view>
#include <vector>

#include "app/metadata_editor.hpp"
#include "tui/frame.hpp"
#include "tui/table.hpp"

namespace kel::ui {

void draw_metadata_editor(tui::Frame& frame, const MetadataEditorState& state,
                          std::string_view title);

tui::Row metadata_table_header_cells();
std::vector<tui::Row> metadata_table_rows(const MetadataEditorState& state);

// The table box's title and the help line of the current sub-mode.
std::string metadata_table_title(const MetadataEditorState& state);
std::string_view metadata_help_line(const MetadataEditorState& state);

}  // namespace kel::ui
