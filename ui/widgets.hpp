// The main screen's boxes beside the panels: the transfer queue box, the function-key bar,
// and the message boxes drawn over every screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "operations/run.hpp"
#include "tui/frame.hpp"
#include "tui/geometry.hpp"
#include "tui/style.hpp"

namespace kel::ui {

// Rows the queue box takes for `entries` queue entries (at most five shown).
std::uint16_t queue_box_height(std::size_t entries);

// The queue box: counts and key hints in its title, and up to five entries of two lines each,
// the newest at the top. Reads the queue only.
void draw_file_operations(tui::Frame& frame, const AppState& app, tui::Rect area);

// The queue box's texts, for a row of `width` cells.
std::string queue_box_title(const AppState& app);
std::string operation_label(OperationType type);
std::string status_icon(const OperationStatus& status);
tui::Color status_color(const OperationStatus& status);
// Whole per cent done, for an empty total 100 once completed and 0 otherwise; may exceed 100.
std::uint16_t operation_percent(const QueuedOperation& op);
std::string operation_line(const QueuedOperation& op, bool selected, std::uint16_t width);
std::string progress_bar(std::uint16_t percent, std::uint16_t width);

// The (key, label) pairs the bar shows: AppState::function_key_labels when filled, else the
// core bar of the mode and the active panel.
std::vector<std::pair<std::string, std::string>> function_key_bar_items(const AppState& app);
void draw_function_key_bar(tui::Frame& frame, tui::Rect area, const AppState& app);

// One message box over the middle of the screen.
void draw_message_box(tui::Frame& frame, const std::string& title, const std::string& text,
                      tui::Style text_style);
// The error, success and info boxes for the texts that are set, in that order.
void draw_message_boxes(tui::Frame& frame, const AppState& app);

}  // namespace kel::ui
