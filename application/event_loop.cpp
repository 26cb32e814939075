// The event loop.
#include "application/event_loop.hpp"

#include <cstdio>

#include "app/function_keys.hpp"
#include "app/handlers/preview/image.hpp"
#include "app/keymap.hpp"
#include "application/dir_copy.hpp"
#include "application/function_key_handler.hpp"
#include "application/setup_script.hpp"
#include "tui/terminal.hpp"
#include "ui/draw.hpp"

namespace kel {

namespace {

// While a transfer runs the wait is cut into short slices, so that an entry that ends is
// collected, and the next one started, at once instead of after the rest of the wait.
Result<bool> wait_for_input(tui::Input& input, const AppState& app) {
  if (!app.running_transfer) return input.poll(INPUT_POLL_TIMEOUT);
  const auto deadline = std::chrono::steady_clock::now() + INPUT_POLL_TIMEOUT;
  while (true) {
    auto ready = input.poll(TRANSFER_POLL_SLICE);
    if (!ready || *ready) return ready;
    if (app.running_transfer->handle.is_finished()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

bool dispatch_key(AppState& app, const tui::KeyEvent& key) {
  std::optional<Action> action = map_key_to_action(app, key.code, key.modifiers);
  if (!action) return false;
  while (action) action = app.update(std::move(*action));
  return true;
}

Result<void> run_event_loop(tui::Terminal& terminal, tui::Input& input, AppState& app,
                            const LoopClock& clock) {
  auto now_of = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point last_draw = now_of();
  bool needs_redraw = true;
  while (true) {
    // A termination signal ends the program as F10 does, from here.
    if (tui::termination_signal() != 0) return {};
    auto ran = run_setup_script(app, terminal);
    if (!ran) return fail(ran.error());
    if (*ran) needs_redraw = true;
    auto moved = app.check_transfer_completion(
        terminal, [](tui::Frame& frame, AppState& state) { ui::draw_screen(frame, state); });
    if (!moved) return fail(moved.error());
    if (*moved) needs_redraw = true;
    if (app.collect_stopped_transfers()) needs_redraw = true;
    if (poll_image_load(app)) needs_redraw = true;
    if (app.poll_s3_listing()) needs_redraw = true;
    refresh_function_keys(app);

    std::chrono::steady_clock::time_point now = now_of();
    if (needs_redraw && now - last_draw >= TICK_RATE) {
      auto drawn = terminal.draw([&](tui::Frame& frame) { ui::draw_screen(frame, app); });
      if (!drawn) return fail(drawn.error());
      std::fflush(stdout);
      last_draw = now;
      needs_redraw = false;
    }
    if (app.should_quit) return {};

    auto ready = wait_for_input(input, app);
    if (!ready) return fail(ready.error());
    if (!*ready) continue;
    auto event = input.read();
    if (!event) return fail(event.error());
    if (std::holds_alternative<tui::Resize>(*event)) {
      needs_redraw = true;
      continue;
    }
    const tui::KeyEvent& key = std::get<tui::KeyEvent>(*event);
    // A finished transfer's success goes with the next key, which then acts as it would
    // without it: results that keep arriving must not eat the keyboard.
    if (app.dismiss_transfer_success()) needs_redraw = true;
    if (handle_dir_copy_prompt_key(app, key)) {
      needs_redraw = true;
      continue;
    }
    if (key.code.key == tui::Key::F && handle_function_key(terminal, input, app, key.code.f)) {
      needs_redraw = true;
      continue;
    }
    if (dispatch_key(app, key)) needs_redraw = true;
  }
}

}  // namespace kel
