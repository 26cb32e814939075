// The four function-key bars and their computed labels and actions.
#include "app/function_keys.hpp"

namespace kel {

namespace {

// Callers treat a null result as meaning there is no selected row to act on or label.
const PanelEntry* selected_row(const Panel& p) {
  return p.list.visible_entry(p.selected);
}

// The label is either fixed text or a LabelFn evaluated later, and the action is either none
// (monostate), a fixed Action or an ActionFn evaluated later.
FunctionKeyItem item(std::string key, std::variant<std::string, LabelFn> label,
                     std::variant<std::monostate, Action, ActionFn> action) {
  return FunctionKeyItem{std::move(key), std::move(label), std::move(action)};
}

// A placeholder slot: the `{}` picks the variant's first alternative, monostate, so the item has
// an empty label and resolve_action gives nothing.
FunctionKeyItem empty(std::string key) {
  return item(std::move(key), std::string(), {});
}

// These are the two file-panel locations; every other location lists profiles, bucket
// configurations or similar rows.
bool is_s3_or_local(const PanelLocation& loc) {
  return std::holds_alternative<location::S3>(loc) || std::holds_alternative<location::Local>(loc);
}

}  // namespace

// Pads to two digits so the text matches the bars' keys: 5 gives "05" and 10 gives "10". Numbers
// of three digits stay as they are, and 0 gives "00".
std::string function_key_text(unsigned number) {
  return (number < 10 ? "0" : "") + std::to_string(number);
}

// This is a linear scan by key text. With the bars built below, 1 to 10 always match and 11
// returns null.
const FunctionKeyItem* find_function_key(const FunctionKeyBar& bar, unsigned number) {
  const std::string key = function_key_text(number);
  for (const auto& it : bar) {
    if (it.key == key) return &it;
  }
  return nullptr;
}

// A computed action may also yield nothing, so callers get the same optional in every case.
std::optional<Action> FunctionKeyItem::resolve_action(const AppState& state,
                                                      const Panel& panel) const {
  if (auto* fixed = std::get_if<Action>(&action)) return *fixed;
  if (auto* fn = std::get_if<ActionFn>(&action)) return (*fn)(state, panel);
  return std::nullopt;
}

// Anything other than fixed text is a LabelFn, so the label is computed against the state and
// panel of this call.
std::string FunctionKeyItem::resolve_label(const AppState& state, const Panel& panel) const {
  if (auto* fixed = std::get_if<std::string>(&label)) return *fixed;
  return std::get<LabelFn>(label)(state, panel);
}

// Only a file row gets a label; folders, the ".." row and no selection leave F5 blank.
std::string copy_file_label(const AppState&, const Panel& panel) {
  const PanelEntry* row = selected_row(panel);
  return row && row->kind == EntryKind::File ? "Copy File" : "";
}

// This gives the label only; in the main bar it is paired with copy_file_action.
std::string copy_dir_or_file_label(const AppState&, const Panel& panel) {
  const PanelEntry* row = selected_row(panel);
  if (row == nullptr) return "";
  if (row->kind == EntryKind::Folder) return "Copy Dir";
  if (row->kind == EntryKind::File) return "Copy File";
  return "";
}

// Only a selected file row yields a plain Copy; any other row gives no action.
std::optional<Action> copy_file_action(const AppState&, const Panel& panel) {
  const PanelEntry* row = selected_row(panel);
  if (row && row->kind == EntryKind::File) return Action(ActionKind::Copy);
  return std::nullopt;
}

// On a bucket list the row is a configuration, so the target is None and is_dir is false;
// delete_confirmed then deletes the selected bucket configuration instead. A row whose data does
// not match its panel's location yields nothing. Example: an S3 folder row with key "docs/old/"
// gives ConfirmDelete with S3Key "docs/old/" and is_dir true.
std::optional<Action> delete_action(const AppState&, const Panel& panel) {
  const PanelEntry* row = selected_row(panel);
  if (row == nullptr || row->kind == EntryKind::Parent) return std::nullopt;
  const bool folder = row->kind == EntryKind::Folder;
  if (std::holds_alternative<location::Buckets>(panel.location)) {
    return Action::confirm_delete(target::None{}, row->name, false);
  }
  // The row's own key or path is the target: a folder's key keeps its final "/", and nothing
  // is rebuilt from the shown name.
  if (std::holds_alternative<location::S3>(panel.location)) {
    if (auto* obj = std::get_if<entry_data::S3Object>(&row->data)) {
      return Action::confirm_delete(target::S3Key{obj->key}, row->name, folder);
    }
  } else if (std::holds_alternative<location::Local>(panel.location)) {
    if (auto* local = std::get_if<entry_data::Local>(&row->data)) {
      return Action::confirm_delete(target::LocalPath{local->path}, row->name, folder);
    }
  }
  return std::nullopt;
}

// This keeps the main bar's F8 to file panels, unlike delete_action, which also turns a bucket row
// into a configuration delete.
std::optional<Action> main_delete_action(const AppState& state, const Panel& panel) {
  if (!is_s3_or_local(panel.location)) return std::nullopt;
  return delete_action(state, panel);
}

// Every path through this adds exactly ten items, keyed "01" to "10" in order, so blank slots keep
// each key at its place.
FunctionKeyBar function_key_items(const Panel& panel) {
  FunctionKeyBar bar;
  bar.push_back(item("01", std::string("Help"), Action(ActionKind::ShowHelp)));
  bar.push_back(item("02", std::string("Sort"), Action(ActionKind::ShowSortOptions)));
  const PanelLocation& loc = panel.location;
  const bool files = is_s3_or_local(loc);
  const bool buckets = std::holds_alternative<location::Buckets>(loc);
  // F3 depends on the location: Edit on profiles, Edit Conf on a bucket list, View in file panels,
  // and blank elsewhere.
  if (std::holds_alternative<location::Profiles>(loc)) {
    bar.push_back(item("03", std::string("Edit"), Action(ActionKind::EditProfile)));
  } else if (buckets) {
    bar.push_back(item("03", std::string("Edit Conf"), Action(ActionKind::EditBucketConfig)));
  } else if (files) {
    bar.push_back(item("03", std::string("View"), Action(ActionKind::View)));
  } else {
    bar.push_back(empty("03"));
  }
  bar.push_back(item("04", std::string("Filter"), Action(ActionKind::PromptFilter)));
  // File panels get copy, rename, mkdir and delete. A bucket list instead gets F7 and F8 for its
  // configurations, and F5 and F6 stay blank.
  if (files) {
    bar.push_back(item("05", LabelFn(copy_file_label), ActionFn(copy_file_action)));
    bar.push_back(item("06", std::string("Rename"), Action(ActionKind::PromptRename)));
    bar.push_back(item("07", std::string("Mkdir"), Action(ActionKind::PromptCreateFolder)));
    bar.push_back(item("08", std::string("Delete"), ActionFn(delete_action)));
  } else {
    bar.push_back(empty("05"));
    bar.push_back(empty("06"));
    if (buckets) {
      bar.push_back(item("07", std::string("Add Conf"), Action(ActionKind::AddBucketConfig)));
      bar.push_back(item("08", std::string("Del Conf"), ActionFn(delete_action)));
    } else {
      bar.push_back(empty("07"));
      bar.push_back(empty("08"));
    }
  }
  bar.push_back(item("09", std::string("Advanced"), Action(ActionKind::ToggleAdvanced)));
  bar.push_back(item("10", std::string("Quit"), Action(ActionKind::Quit)));
  return bar;
}

// Only F1, F9 and F10 act here; F9 toggles advanced mode back off.
FunctionKeyBar advanced_function_key_items() {
  FunctionKeyBar bar;
  bar.push_back(item("01", std::string("Help"), Action(ActionKind::ShowHelp)));
  for (const char* k : {"02", "03", "04", "05", "06", "07", "08"}) bar.push_back(empty(k));
  bar.push_back(item("09", std::string("Back"), Action(ActionKind::ToggleAdvanced)));
  bar.push_back(item("10", std::string("Quit"), Action(ActionKind::Quit)));
  return bar;
}

// The layout is the same for every location; what a key does in a given panel comes from the label
// and action functions at F5 and F8.
FunctionKeyBar main_function_key_items() {
  FunctionKeyBar bar;
  bar.push_back(item("01", std::string("Help"), Action(ActionKind::ShowHelp)));
  bar.push_back(item("02", std::string("Sort"), Action(ActionKind::ShowSortOptions)));
  bar.push_back(item("03", std::string("View"), Action(ActionKind::View)));
  bar.push_back(item("04", std::string("Filter"), Action(ActionKind::PromptFilter)));
  bar.push_back(item("05", LabelFn(copy_dir_or_file_label), ActionFn(copy_file_action)));
  bar.push_back(item("06", std::string("Rename"), Action(ActionKind::PromptRename)));
  bar.push_back(item("07", std::string("Mkdir"), Action(ActionKind::PromptCreateFolder)));
  bar.push_back(item("08", std::string("Delete"), ActionFn(main_delete_action)));
  bar.push_back(item("09", std::string("Advanced"), Action(ActionKind::ToggleAdvanced)));
  bar.push_back(item("10", std::string("Quit"), Action(ActionKind::Quit)));
  return bar;
}

// The advanced main bar offers only help, the F3 metadata label, leaving advanced mode and quit.
FunctionKeyBar main_advanced_function_key_items() {
  FunctionKeyBar bar;
  bar.push_back(item("01", std::string("Help"), Action(ActionKind::ShowHelp)));
  bar.push_back(empty("02"));
  // The metadata editor is opened by the function-key handler; the entry only labels F3.
  bar.push_back(item("03", std::string("Meta Edit"), {}));
  for (const char* k : {"04", "05", "06", "07", "08"}) bar.push_back(empty(k));
  bar.push_back(item("09", std::string("Back"), Action(ActionKind::ToggleAdvanced)));
  bar.push_back(item("10", std::string("Quit"), Action(ActionKind::Quit)));
  return bar;
}

// The result holds key text and label pairs in bar order. LabelFns run now, so labels such as F5's
// follow the selection only when this is run again.
std::vector<std::pair<std::string, std::string>> resolve_function_key_labels(
    const FunctionKeyBar& bar, const AppState& state, const Panel& panel) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(bar.size());
  for (const auto& it : bar) out.emplace_back(it.key, it.resolve_label(state, panel));
  return out;
}

// Advanced mode wins over the location. Outside it, only file panels get labels, and any other
// location leaves the list empty.
void refresh_function_keys(AppState& state) {
  const Panel& panel = state.active();
  if (state.advanced_mode) {
    state.function_key_labels =
        resolve_function_key_labels(main_advanced_function_key_items(), state, panel);
  } else if (is_s3_or_local(panel.location)) {
    state.function_key_labels =
        resolve_function_key_labels(main_function_key_items(), state, panel);
  } else {
    state.function_key_labels.clear();
  }
}

}  // namespace kel
