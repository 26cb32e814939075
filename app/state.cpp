// Building the application record, and the rule of one remembered mode.
#include "app/state.hpp"

#include "app/dir_copy_state.hpp"
#include "models/local.hpp"
#include "platform/text.hpp"

namespace kel {

std::string target_text(const EntryTarget& t) {
  if (auto* k = std::get_if<target::S3Key>(&t)) return k->key;
  if (auto* p = std::get_if<target::LocalPath>(&t)) return text::to_utf8_lossy(p->path.native());
  return {};
}

Result<AppState> AppState::create() {
  return create(ConfigLocations::from_platform());
}

Result<AppState> AppState::create(const ConfigLocations& where,
                                  std::chrono::milliseconds save_lock_wait) {
  auto config = ConfigStore::load(where, save_lock_wait);
  if (!config) return fail(config.error());
  AppState state;
  state.config = std::move(*config);
  state.left_panel.location = location::SelectMode{};
  state.right_panel = Panel::at_current_dir();

  const auto& folder = std::get<location::Local>(state.right_panel.location).path;
  if (auto items = read_local_folder(folder)) {
    state.right_panel.list.set_entries(
        local_entries(std::move(*items), parent_folder(folder).has_value()));
  }
  state.left_panel.list.set_entries(root_entries());
  return state;
}

void AppState::set_error(std::string text) {
  error_message = std::move(text);
  if (success_from_transfer) {
    success_message.clear();
    success_from_transfer = false;
  }
}

void AppState::set_transfer_error(std::string text) {
  error_message = std::move(text);
  success_message.clear();
  success_from_transfer = false;
}

void AppState::set_transfer_success(std::string text) {
  // The failure stays on screen until it is dismissed; the queue shows what went well.
  if (!error_message.empty()) return;
  success_message = std::move(text);
  success_from_transfer = true;
}

bool AppState::dismiss_transfer_success() {
  if (!success_from_transfer) return false;
  success_message.clear();
  success_from_transfer = false;
  return true;
}

void AppState::enter_mode(AppMode m) {
  // An Enter applies only to the prompt on screen: any prompt opened here drops a directory
  // copy still waiting for its destination (the directory copy stores its own afterwards).
  if (m == AppMode::Input) clear_dir_copy_state();
  previous_mode = mode;
  mode = m;
}

void AppState::leave_mode() {
  if (mode == AppMode::ImagePreview) {
    image_preview.reset();
    image_loading = false;
  }
  mode = previous_mode.value_or(AppMode::Normal);
  previous_mode.reset();
}

}  // namespace kel
