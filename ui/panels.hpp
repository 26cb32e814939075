// The main screen: the header, the two panels with the rows of every kind of location, and
// the places of the queue box and the function-key bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "models/config.hpp"
#include "models/entry.hpp"
#include "models/panel.hpp"
#include "tui/frame.hpp"
#include "tui/geometry.hpp"
#include "tui/text.hpp"

namespace kel::ui {

// The screen of the normal mode. Writes each panel's page height.
void draw_main_screen(tui::Frame& frame, AppState& app);

// The title box.
void draw_header(tui::Frame& frame, tui::Rect area, const AppState& app);

// Draws one panel into `area` and stores the number of rows that fit in Panel::page_height.
// Only the rows of the shown window are built; the rest of the list is only counted.
void draw_panel(tui::Frame& frame, const ConfigStore& config, tui::Rect area, Panel& panel,
                bool is_active);

// The panel's border title: its location, and the filter pattern when one is set.
std::string panel_title(const Panel& panel);

// Cells of the name column of local folder and S3 rows in a panel `panel_width` cells wide.
std::uint16_t name_column_width(std::uint16_t panel_width);

// The first row of the window of `height` rows shown out of `rows`, for the selection and the
// panel's stored scroll offset (which the drawing leaves as it is).
std::size_t window_start(std::size_t rows, std::size_t selected, std::size_t scroll,
                         std::size_t height);

// One row per kind of location. `highlighted` is true for the selected row of the active
// panel, which is then Yellow and bold whatever its own colour.
tui::Line mode_row(const PanelEntry& entry, bool highlighted);
tui::Line drive_row(const PanelEntry& entry, bool highlighted);
tui::Line profile_row(const PanelEntry& entry, const ConfigStore& config, bool highlighted);
tui::Line bucket_row(const PanelEntry& entry, bool highlighted);
tui::Line local_entry_row(const PanelEntry& entry, std::size_t name_width, bool highlighted);
// The row's name is drawn as the listing made it, already without the location's prefix.
tui::Line s3_entry_row(const PanelEntry& entry, std::size_t name_width, bool highlighted);

}  // namespace kel::ui
