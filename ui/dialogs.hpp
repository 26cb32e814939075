// The screens of the editing and answering modes: the bucket and profile forms, the sort and
// delete dialogs, the one-line input prompt and the help screen. The forms and the prompt
// place the frame's cursor; the others leave it hidden.
#pragma once

#include <array>
#include <string_view>

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

void draw_bucket_config_form(tui::Frame& frame, const AppState& app);
void draw_profile_config_form(tui::Frame& frame, const AppState& app);
void draw_sort_options_dialog(tui::Frame& frame, const AppState& app);
void draw_delete_confirmation(tui::Frame& frame, const AppState& app);
void draw_input_prompt(tui::Frame& frame, const AppState& app);
void draw_help_screen(tui::Frame& frame, const AppState& app);

// The lines of the help screen.
extern const std::array<std::string_view, 21> kHelpLines;
// The sort dialog's labels, in the order of SortMode.
extern const std::array<std::string_view, 6> kSortLabels;

}  // namespace kel::ui
