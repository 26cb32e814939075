// The dispatcher: applies one action to the application state and tells what follows.
#include "app/update.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/handlers/preview/file.hpp"
#include "app/handlers/text_edit.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

// A failure the user can act on: shown in the error box, and the program goes on.
UpdateResult shown(AppState& state, const Result<void>& r,
                   std::optional<Action> on_success = std::nullopt) {
  // On failure the error box gets the message and no follow-up runs, so the dialog or prompt whose
  // action failed stays open for another try; on success the given follow-up is returned.
  if (!r) {
    state.set_error(r.error().message());
    return std::nullopt;
  }
  return on_success;
}

// How the function-key delete names its target: an object as the "s3://" address of the
// location and the row's name, a local item as its path; a bucket configuration not at all.
std::string delete_target_address(const Panel& p, const std::string& name,
                                  const EntryTarget& target) {
  if (const auto* s3 = std::get_if<location::S3>(&p.location)) {
    return "s3://" + s3->bucket + "/" + s3->prefix + name;
  }
  return target_text(target);
}

void edit_input(InputState& in, const Action& a) {
  // Positions count characters, not bytes, so the caret moves one whole character over a multibyte
  // name.
  const std::size_t len = text::char_count(in.text);
  // A caret an opener left past the text stands at its end.
  in.cursor = std::min(in.cursor, len);
  switch (a.kind) {
    case ActionKind::InputChar:
      // Typing with Ctrl held inserts nothing, so control shortcuts never add text.
      if (!a.ctrl) insert_char_at(in.text, in.cursor, a.ch);
      break;
    case ActionKind::InputBackspace:
      // The caret steps back first and the character now under it is removed; at the start nothing
      // happens.
      if (in.cursor > 0) {
        --in.cursor;
        remove_char_at(in.text, in.cursor);
      }
      break;
    case ActionKind::InputDelete:
      remove_char_at(in.text, in.cursor);
      break;
    case ActionKind::InputLeft:
      if (in.cursor > 0) --in.cursor;
      break;
    case ActionKind::InputRight:
      if (in.cursor < len) ++in.cursor;
      break;
    case ActionKind::InputHome:
      in.cursor = 0;
      break;
    case ActionKind::InputEnd:
      in.cursor = len;
      break;
    default:
      break;
  }
}

}  // namespace

Result<void> AppState::submit_input() {
  // The purpose is kept until the submission has succeeded: a failed one leaves the prompt
  // open, and the corrected text is then submitted for the same purpose.
  const InputPrompt& purpose = input.purpose;
  // Only create-folder and rename can fail here; the filter and upload branches leave `done` as
  // constructed.
  Result<void> done;
  if (std::holds_alternative<input_prompt::Filter>(purpose)) {
    // Filter and folder texts are trimmed at both ends; rename and upload texts are used exactly
    // as typed.
    apply_filter(std::string(text::trim(input.text)));
  } else if (std::holds_alternative<input_prompt::CreateFolder>(purpose)) {
    done = create_folder(std::string(text::trim(input.text)));
  } else if (std::holds_alternative<input_prompt::Rename>(purpose)) {
    done = rename_file(input.rename_original, input.text);
  } else if (const auto* upload = std::get_if<input_prompt::UploadTo>(&purpose)) {
    QueuedOperation op;
    op.operation_type = OperationType::Upload;
    op.source = upload->local_path;
    op.destination = input.text;
    // The bucket is whatever the inactive panel shows at submission; if it is not S3 the entry has
    // no profile or bucket and fails to start with "Bucket config not found".
    if (auto* s3 = std::get_if<location::S3>(&inactive().location)) {
      op.profile = s3->profile;
      op.bucket = s3->bucket;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(upload->local_path, ec);
    // A size that cannot be read becomes 0; the task takes its own size when it starts.
    op.total_bytes = ec ? 0 : size;
    // Only queued here; check_transfer_completion starts it once nothing else runs.
    file_operations.push_back(std::move(op));
  }
  if (done) input.purpose = input_prompt::None{};
  return done;
}

UpdateResult AppState::update(Action action) {
  // Taken once before the switch; SwitchPanel changes the active panel but does not use this
  // reference afterwards.
  Panel& p = active();
  switch (action.kind) {
    case ActionKind::Quit:
      should_quit = true;
      break;
    case ActionKind::MoveUp:
      select_previous();
      break;
    case ActionKind::MoveDown:
      select_next();
      break;
    case ActionKind::PageUp:
      page_up();
      break;
    case ActionKind::PageDown:
      page_down();
      break;
    case ActionKind::MoveHome:
      p.selected = 0;
      p.scroll = 0;
      break;
    case ActionKind::MoveEnd:
      // The last visible row, or 0 on an empty list; keep_selection_in_view then scrolls it into
      // view.
      p.selected = p.list.visible.empty() ? 0 : p.list.visible.size() - 1;
      p.keep_selection_in_view();
      break;
    case ActionKind::Enter:
      // Each Result-returning call goes through shown, so its failure becomes the error text
      // rather than ending the loop.
      return shown(*this, enter_selected());
    case ActionKind::GoToParent:
      return shown(*this, enter_parent());
    case ActionKind::Back:
      leave_mode();
      break;
    case ActionKind::SwitchPanel:
      // Flips between 0 and 1, the two panel indices.
      active_panel ^= 1;
      break;
    case ActionKind::ToggleLocalS3:
      toggle_local_s3();
      break;
    case ActionKind::ShowHelp:
      enter_mode(AppMode::Help);
      break;
    case ActionKind::ShowSortOptions:
      // The dialog opens on the panel's current sort mode, its enum value used as the index.
      sort_selection = static_cast<std::size_t>(p.list.sort_mode);
      enter_mode(AppMode::SortDialog);
      break;
    case ActionKind::PromptFilter:
      open_filter_prompt();
      break;
    case ActionKind::AddBucketConfig:
      open_new_bucket_form();
      break;
    case ActionKind::EditProfile:
      open_profile_form();
      break;
    case ActionKind::PromptCreateFolder:
      open_create_folder_prompt();
      break;
    case ActionKind::PromptRename:
      open_rename_prompt();
      break;
    case ActionKind::PreviewLineUp:
      return preview_line_up(*this);
    case ActionKind::PreviewLineDown:
      return preview_line_down(*this);
    case ActionKind::PreviewPageUp:
      return preview_page_up(*this);
    case ActionKind::PreviewPageDown:
      return preview_page_down(*this);
    case ActionKind::PreviewHome:
      return preview_go_to_start(*this);
    case ActionKind::PreviewEnd:
      return preview_go_to_end(*this);
    case ActionKind::PreviewLoadMore:
      return preview_load_more(*this);
    case ActionKind::PreviewLoadPrevious:
      return preview_load_previous(*this);
    case ActionKind::ToggleAdvanced:
      advanced_mode = !advanced_mode;
      break;
    case ActionKind::SortOptionUp:
      if (sort_selection > 0) --sort_selection;
      break;
    case ActionKind::SortOptionDown:
      if (sort_selection < 5) ++sort_selection;
      break;
    case ActionKind::ApplySort:
      apply_sort();
      // The follow-up Back closes the sort dialog once the order is applied.
      return Action(ActionKind::Back);
    case ActionKind::QueueSelectNext:
      // A selection left past the end by a removal comes back to the last entry.
      queue_selection =
          file_operations.empty() ? 0 : std::min(queue_selection + 1, file_operations.size() - 1);
      break;
    case ActionKind::QueueSelectPrevious:
      if (!file_operations.empty() && queue_selection > 0) --queue_selection;
      break;
    case ActionKind::ToggleQueueFocus:
      queue_focused = !queue_focused;
      // Leaving the queue resets its selection to the first entry.
      if (!queue_focused) queue_selection = 0;
      break;
    case ActionKind::Copy:
      copy_to_other_panel();
      break;
    case ActionKind::CancelTransfer:
      cancel_running_transfer();
      break;
    case ActionKind::ClearFinishedTransfers:
      clear_finished_transfers();
      break;
    case ActionKind::RemoveTransfer:
      remove_idle_transfer();
      break;
    case ActionKind::ConfirmDelete: {
      std::string shown = delete_target_address(p, action.text, action.target);
      // The dialog opens with button 0, DELETE, selected, and the address it shows is fixed now
      // from the active panel.
      delete_confirmation = DeleteConfirmation{std::move(action.target), std::move(action.text), 0,
                                               action.is_dir, std::move(shown)};
      enter_mode(AppMode::DeleteDialog);
      break;
    }
    case ActionKind::DeleteDialogLeft:
      if (delete_confirmation.button > 0) --delete_confirmation.button;
      break;
    case ActionKind::DeleteDialogRight:
      // Right always lands on CANCEL, the second of the two buttons.
      delete_confirmation.button = 1;
      break;
    case ActionKind::DeleteDialogConfirm:
      // CANCEL just closes the dialog; DELETE closes it only when the deletion succeeded, else its
      // error shows and it stays open.
      if (delete_confirmation.button != 0) return Action(ActionKind::Back);
      return shown(*this, delete_confirmed(), Action(ActionKind::Back));
    case ActionKind::BucketFormUp:
    case ActionKind::BucketFormDown:
    case ActionKind::BucketFormLeft:
    case ActionKind::BucketFormRight:
    case ActionKind::BucketFormHome:
    case ActionKind::BucketFormEnd:
    case ActionKind::BucketFormDelete:
    case ActionKind::BucketFormChar:
    case ActionKind::BucketFormBackspace:
    case ActionKind::BucketFormAddRole:
    case ActionKind::BucketFormRemoveRole:
      handle_bucket_form_key(action);
      break;
    case ActionKind::SaveBucketConfig:
      return shown(*this, save_bucket_form(), Action(ActionKind::Back));
    case ActionKind::EditBucketConfig:
      open_edit_bucket_form();
      break;
    case ActionKind::DeleteBucketConfig:
      return shown(*this, delete_selected_bucket_config());
    case ActionKind::ProfileFormUp:
    case ActionKind::ProfileFormDown:
    case ActionKind::ProfileFormLeft:
    case ActionKind::ProfileFormRight:
    case ActionKind::ProfileFormHome:
    case ActionKind::ProfileFormEnd:
    case ActionKind::ProfileFormDelete:
    case ActionKind::ProfileFormChar:
    case ActionKind::ProfileFormBackspace:
      handle_profile_form_key(action);
      break;
    case ActionKind::SaveProfile:
      return shown(*this, save_profile_form(), Action(ActionKind::Back));
    case ActionKind::InputChar:
    case ActionKind::InputBackspace:
    case ActionKind::InputDelete:
    case ActionKind::InputLeft:
    case ActionKind::InputRight:
    case ActionKind::InputHome:
    case ActionKind::InputEnd:
      edit_input(input, action);
      break;
    case ActionKind::InputSubmit:
      return shown(*this, submit_input(), Action(ActionKind::Back));
    case ActionKind::InputCancel:
      // Cleared before Back so a later prompt never submits for this cancelled purpose.
      input.purpose = input_prompt::None{};
      return Action(ActionKind::Back);
    case ActionKind::CreateFolder:
      return shown(*this, create_folder(action.text));
    case ActionKind::Rename:
      return shown(*this, rename_file(action.target, action.text));
    case ActionKind::DeleteSelected:
      request_delete();
      break;
    case ActionKind::View:
      return shown(*this, view_selected(*this));
    case ActionKind::ShowError:
      set_error(std::move(action.text));
      break;
    case ActionKind::ShowSuccess:
      set_success(std::move(action.text));
      break;
    case ActionKind::DismissMessage:
      // Clears error and success together with the transfer flag; the info message is left.
      error_message.clear();
      success_message.clear();
      success_from_transfer = false;
      break;
    // Any kind not listed changes nothing and has no follow-up.
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace kel
