// The image preview window: the picture drawn with half-block characters from the preview's
// picture cache (a redraw of the same area decodes and samples nothing), or the loading and
// failure texts.
#pragma once

#include <string>

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

// The window title for the state of the load and the picture.
std::string image_preview_title(const AppState& app);

void draw_image_preview(tui::Frame& frame, const AppState& app);

}  // namespace kel::ui
