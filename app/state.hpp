// The one application record: both panels, the configuration, the forms, dialogs and prompt,
// the transfer queue, the previews, the requests left for the event loop, and the mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/action.hpp"
#include "app/handlers/preview/records.hpp"
#include "models/config.hpp"
#include "models/panel.hpp"
#include "operations/run.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace kel {

namespace tui {
class Frame;
class Terminal;
}  // namespace tui

struct BucketForm {
  std::string profile;
  std::string name;
  std::string base_folder;
  std::string description;
  std::string region;
  std::vector<std::string> role_arns;
  std::string endpoint_url;
  std::size_t focus = 0;
  std::size_t cursor = 0;
  bool path_style = false;
};

struct ProfileForm {
  std::string profile;
  std::string description;
  std::string setup_script;
  std::size_t focus = 0;
  std::size_t cursor = 0;
};

namespace input_prompt {
struct None {
  bool operator==(const None&) const = default;
};
struct CreateFolder {
  bool operator==(const CreateFolder&) const = default;
};
struct Filter {
  bool operator==(const Filter&) const = default;
};
struct Rename {
  bool operator==(const Rename&) const = default;
};
struct UploadTo {
  std::string local_path;
  bool is_local = true;
  std::string file_name;
  bool operator==(const UploadTo&) const = default;
};
}  // namespace input_prompt
using InputPrompt =
    std::variant<input_prompt::None, input_prompt::CreateFolder, input_prompt::Filter,
                 input_prompt::Rename, input_prompt::UploadTo>;

struct InputState {
  std::string text;
  std::string prompt;
  EntryTarget rename_original;
  InputPrompt purpose;
  std::size_t cursor = 0;
};

struct DeleteConfirmation {
  EntryTarget target;
  std::string name;
  std::size_t button = 0;  // 0 DELETE, 1 CANCEL
  bool is_dir = false;
  std::string shown_target;  // the target as the dialog names it; the deletion never reads it
};

struct PendingSetupScript {
  std::optional<std::string> script;
  std::optional<std::string> profile;
  std::optional<std::string> bucket;
  bool requested = false;
};

struct PendingListing {
  std::string profile;
  std::string bucket;
  std::string prefix;
  runtime::Task<Result<std::vector<S3ObjectInfo>>> task;
  std::uint8_t panel = 0;
  std::uint64_t generation = 0;  // of that panel when the listing started
};

using ImageLoadResult = Result<ImagePreview>;

// What applying an action leaves to do: nothing, or a follow-up action applied next.
using UpdateResult = std::optional<Action>;

struct AppState;
// Draws the whole screen from the state; the layer above the application supplies it.
using ScreenDraw = std::function<void(tui::Frame&, AppState&)>;

struct AppState {
  // AppState::new: loads the configuration and fills both panels.
  static Result<AppState> create();
  // Its configuration's saves wait up to `save_lock_wait` for another one to end.
  static Result<AppState> create(
      const ConfigLocations& where,
      std::chrono::milliseconds save_lock_wait = ConfigStore::kSaveLockWait);

  Panel& active() { return active_panel == 1 ? right_panel : left_panel; }
  const Panel& active() const { return active_panel == 1 ? right_panel : left_panel; }
  Panel& inactive() { return active_panel == 1 ? left_panel : right_panel; }
  Panel& panel(std::uint8_t index) { return index == 1 ? right_panel : left_panel; }

  // Applies one action. Failures the user can act on become the error text; only failures of
  // the terminal end the program, and those never come from here.
  UpdateResult update(Action action);

  // Modes and messages.
  void enter_mode(AppMode m);
  void leave_mode();
  // An error drops a finished transfer's success message, which would cover it.
  void set_error(std::string text);
  void set_success(std::string text) {
    success_message = std::move(text);
    success_from_transfer = false;
  }
  // A transfer's failure: no success message, of any kind, is left to cover it.
  void set_transfer_error(std::string text);
  // A finished transfer's success: it never covers an error that is shown, and it holds no key
  // back (the key that dismisses it also acts).
  void set_transfer_success(std::string text);
  // Drops a finished transfer's success message; true when one was shown.
  bool dismiss_transfer_success();

  // Navigation.
  void toggle_local_s3();
  void enter_local_folder(std::filesystem::path folder);
  Result<void> connect_bucket(const std::string& profile, const std::string& bucket);
  void reload_inactive_local_panel();
  void reload_inactive_s3_panel();
  void page_up();
  void page_down();
  void select_previous();
  void select_next();
  Result<void> enter_selected();
  // What the active panel's ".." row does when it is opened, wherever the selection stands;
  // nothing on a panel without one.
  Result<void> enter_parent();

  // Background listing.
  void start_s3_listing(std::string profile, std::string bucket, std::string prefix);
  bool poll_s3_listing();

  // Forms.
  void open_new_bucket_form();
  void open_edit_bucket_form();
  void handle_bucket_form_key(const Action& action);
  Result<void> save_bucket_form();
  void open_profile_form();
  void handle_profile_form_key(const Action& action);
  Result<void> save_profile_form();
  Result<void> delete_selected_bucket_config();

  // File operations of the active panel.
  Result<void> rename_file(const EntryTarget& from, const std::string& to);
  Result<void> create_folder(const std::string& name);
  Result<void> delete_confirmed();
  Result<void> submit_input();

  // Prompts and delete requests.
  void open_filter_prompt();
  void apply_filter(const std::string& pattern);
  void open_rename_prompt();
  void open_create_folder_prompt();
  void apply_sort();
  void request_delete();

  // Transfer queue: start the next queued entry, collect progress and a finished transfer
  // (drawing at once through `draw_screen`; true when the screen should be redrawn), the copy
  // between panels, and the queue commands.
  void start_next_transfer();
  Result<bool> check_transfer_completion(tui::Terminal& terminal, const ScreenDraw& draw_screen);
  void copy_to_other_panel();
  // Whether two S3 locations surely reach one bucket: the same profile and bucket, or the same
  // bucket name through the same endpoint URL.
  bool same_s3_bucket(const std::string& profile, const std::string& bucket,
                      const std::string& other_profile, const std::string& other_bucket) const;
  // Stops the running transfer and marks its entry cancelled at once; a transfer whose task has
  // ended already is left to be collected as it ended.
  void cancel_running_transfer();
  void clear_finished_transfers();
  void remove_idle_transfer();
  // Takes in the cancelled transfers whose tasks have ended since, re-reading the panel each
  // one wrote to; a task that got done before it saw its stop (or failed for another reason)
  // gives its entry and the message its own outcome. True when one was taken in.
  bool collect_stopped_transfers();
  // For the end of the program: stops the running transfer, the pending listing and the picture
  // loads, then waits until they and the cancelled transfers still ending have ended, or
  // `limit` has passed; true when every one has ended.
  bool end_background_tasks(std::chrono::milliseconds limit);

  Panel left_panel;
  Panel right_panel;
  std::uint8_t active_panel = 0;
  ConfigStore config;

  std::string title = "kel - Kel Navigator";
  std::vector<std::pair<std::string, std::string>> function_key_labels;
  std::string error_message;
  std::string success_message;
  std::string info_message;
  // The success message shown is a finished transfer's.
  bool success_from_transfer = false;

  AppMode mode = AppMode::Normal;
  std::optional<AppMode> previous_mode;

  BucketForm bucket_form;
  ProfileForm profile_form;
  DeleteConfirmation delete_confirmation;
  InputState input;
  std::size_t sort_selection = 0;

  std::vector<QueuedOperation> file_operations;
  std::size_t queue_selection = 0;
  bool queue_focused = false;
  std::optional<std::size_t> current_operation;
  std::optional<RunningTransfer> running_transfer;
  // Cancelled transfers whose tasks are still ending on their own threads: a download removing
  // its temporary file, an upload aborting its multipart upload. The next queued entry starts
  // once they have ended. A task that got done before it saw its stop ends its entry as done.
  std::vector<RunningTransfer> stopping_transfers;
  // The last identity the runner gave an entry.
  std::uint64_t last_transfer_id = 0;
  // The entry whose cancel the error text tells of, while it may (an outcome that proves the
  // cancel wrong replaces that text).
  std::optional<std::uint64_t> cancel_shown_for;

  std::optional<TextPreview> text_preview;
  std::optional<ImagePreview> image_preview;
  std::optional<runtime::oneshot::Receiver<ImageLoadResult>> pending_image_load;
  bool image_loading = false;
  // The picture loads still running: the newest, and older ones asked to stop that have not
  // ended yet. Their handles join them when they go.
  std::vector<runtime::Task<void>> image_loads;

  PendingSetupScript pending_setup_script;
  std::optional<PendingListing> pending_listing;

  bool should_quit = false;
  bool advanced_mode = false;
};

}  // namespace kel
