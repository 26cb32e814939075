// The function-key bars: ten entries F1 to F10 with labels and actions worked out from the
// active panel, and the per-pass resolution of the labels the screen shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.hpp"

namespace kel {

using LabelFn = std::function<std::string(const AppState&, const Panel&)>;
using ActionFn = std::function<std::optional<Action>(const AppState&, const Panel&)>;

struct FunctionKeyItem {
  std::string key;                                        // "01" .. "10"
  std::variant<std::string, LabelFn> label;               // fixed text, or computed
  std::variant<std::monostate, Action, ActionFn> action;  // none, fixed, or computed

  std::optional<Action> resolve_action(const AppState& state, const Panel& panel) const;
  std::string resolve_label(const AppState& state, const Panel& panel) const;
};

using FunctionKeyBar = std::vector<FunctionKeyItem>;

// The key text of Fn: at least two digits, "01" for F1.
std::string function_key_text(unsigned number);

// The first item of the bar with the key text of Fn, or none.
const FunctionKeyItem* find_function_key(const FunctionKeyBar& bar, unsigned number);

FunctionKeyBar function_key_items(const Panel& panel);
FunctionKeyBar advanced_function_key_items();
FunctionKeyBar main_function_key_items();
FunctionKeyBar main_advanced_function_key_items();

std::vector<std::pair<std::string, std::string>> resolve_function_key_labels(
    const FunctionKeyBar& bar, const AppState& state, const Panel& panel);

// Rewrites AppState::function_key_labels from the state of this moment.
void refresh_function_keys(AppState& state);

// The label and action functions of the bars.
std::string copy_file_label(const AppState& state, const Panel& panel);
std::string copy_dir_or_file_label(const AppState& state, const Panel& panel);
std::optional<Action> copy_file_action(const AppState& state, const Panel& panel);
std::optional<Action> delete_action(const AppState& state, const Panel& panel);
std::optional<Action> main_delete_action(const AppState& state, const Panel& panel);

}  // namespace kel
