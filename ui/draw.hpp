// The one entry point of the screen: draws the whole frame from the application state.
//
// Screens keep nothing between frames. The drawing writes back exactly three things, all
// through its arguments: each panel's Panel::page_height (main screen), the open text
// preview's TextPreview::wrap_width (text preview), and the frame's cursor (forms and input
// prompt; a frame that sets none hides the cursor). Everything else in the state is read only.
#pragma once

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

// The screen of AppState::mode over the whole frame, then the error, success and info boxes
// for the message texts that are set. Never fails.
void draw_screen(tui::Frame& frame, AppState& app);

}  // namespace kel::ui
