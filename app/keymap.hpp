// Turning one key press into at most one action, by the interaction mode.
#pragma once

#include <optional>

#include "app/state.hpp"
#include "tui/keys.hpp"

namespace kel {

// True while a shown message takes the next key for itself: an error, or a success that is not
// a finished transfer's.
bool message_takes_keys(const AppState& state);

std::optional<Action> map_key_to_action(const AppState& state, const tui::KeyCode& code,
                                        const tui::Modifiers& modifiers);

std::optional<Action> map_key_normal(const AppState& state, const tui::KeyCode& code);
std::optional<Action> map_key_bucket_form(std::size_t role_rows, std::size_t focus,
                                          const tui::KeyCode& code);
std::optional<Action> map_key_profile_form(std::size_t focus, const tui::KeyCode& code);
std::optional<Action> map_key_text_preview(const tui::KeyCode& code);
std::optional<Action> map_key_input_prompt(const tui::KeyCode& code,
                                           const tui::Modifiers& modifiers);

}  // namespace kel
