// The one loop of the interactive program: background results in, labels, throttled draws,
// and one input event per pass.
#pragma once

#include <chrono>
#include <functional>

#include "app/state.hpp"
#include "platform/error.hpp"
#include "tui/frame.hpp"
#include "tui/input.hpp"

namespace kel {

inline constexpr std::chrono::milliseconds TICK_RATE{100};
inline constexpr std::chrono::milliseconds INPUT_POLL_TIMEOUT{25};
// How often a wait for input looks whether the running transfer has ended.
inline constexpr std::chrono::milliseconds TRANSFER_POLL_SLICE{1};

// The monotonic clock the draw throttle reads; tests hand in their own.
using LoopClock = std::function<std::chrono::steady_clock::time_point()>;

// Runs until the quit flag is set (success) or a step of the terminal fails (its error).
Result<void> run_event_loop(tui::Terminal& terminal, tui::Input& input, AppState& app,
                            const LoopClock& clock = {});

// Hands one key press to the function-key handler or the key mapping and applies the actions;
// true when the screen may have changed.
bool dispatch_key(AppState& app, const tui::KeyEvent& key);

}  // namespace kel
