// The first stop of every function key: while the active panel browses S3 or a local folder,
// the keys belong to the application's own bar.
#pragma once

#include <cstdint>

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel {

// True when the key was used up here; false leaves it to the key mapping.
bool handle_function_key(tui::Terminal& terminal, AppState& state, std::uint8_t number);

}  // namespace kel
