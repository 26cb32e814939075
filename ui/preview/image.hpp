// The image preview window: the picture decoded anew from its PNG bytes on every frame and
// drawn with half-block characters, or the loading and failure texts.
#pragma once

#include <string>

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

// The window title for the state of the load and the picture.
std::string image_preview_title(const AppState& app);

void draw_image_preview(tui::Frame& frame, const AppState& app);

}  // namespace kel::ui
