// Function keys of S3 and local panels.
#include "application/function_key_handler.hpp"

#include "app/function_keys.hpp"
#include "application/dir_copy.hpp"
#include "application/metadata_editor.hpp"

namespace kel {

// F5 on a folder row and F3 in advanced mode are taken before the bar is searched; every other
// number goes through the bar's items.
bool handle_function_key(tui::Terminal& terminal, tui::Input& input, AppState& state,
                         std::uint8_t number) {
  const Panel& panel = state.active();
  const bool s3 = std::holds_alternative<location::S3>(panel.location);
  // A panel in any other location leaves every function key to the key mapping.
  if (!s3 && !std::holds_alternative<location::Local>(panel.location)) return false;

  const PanelEntry* row = panel.list.visible_entry(panel.selected);
  // A file row or an empty panel lets F5 fall through to the bar's own F5 item.
  if (number == 5 && row != nullptr && row->kind == EntryKind::Folder) {
    start_directory_copy(state);
    return true;
  }
  if (number == 3 && state.advanced_mode) {
    // A failure of the editor becomes the state's error text, and the key still counts as used.
    if (Result<void> ran = run_metadata_editor(terminal, input, state); !ran) {
      state.set_error("Metadata editor error: " + ran.error().message());
    }
    return true;
  }

  FunctionKeyBar bar =
      state.advanced_mode ? main_advanced_function_key_items() : main_function_key_items();
  const FunctionKeyItem* item = find_function_key(bar, number);
  // A number with no item on the current bar is left to the key mapping.
  if (item == nullptr) return false;
  std::optional<Action> action = item->resolve_action(state, panel);
  while (action) action = state.update(std::move(*action));
  return true;
}

}  // namespace kel
