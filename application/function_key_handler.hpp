// The first stop of every function key: while the active panel browses S3 or a local folder,
// the keys belong to the application's own bar.
#pragma once

#include <cstdint>

#include "app/state.hpp"
#include "tui/frame.hpp"
#include "tui/input.hpp"

namespace kel {

// True when the key was used up here; false leaves it to the key mapping. The metadata editor
// draws on `terminal` and reads its keys through `input`, the event loop's own decoder.
bool handle_function_key(tui::Terminal& terminal, tui::Input& input, AppState& state,
                         std::uint8_t number);

}  // namespace kel
