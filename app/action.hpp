// Every user command as a plain value, and the interaction modes that choose keys and screens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace kel {

enum class AppMode : std::uint8_t {
  Normal = 0,
  BucketForm = 1,
  ProfileForm = 2,
  SortDialog = 3,
  DeleteDialog = 4,
  TextPreview = 5,
  ImagePreview = 6,
  Input = 7,
  Help = 8,
};

// What a delete or a rename acts on, kept typed from the row it was taken from: a key of the
// panel's bucket, or a local path. Nothing stands for a bucket configuration.
namespace target {
struct None {
  bool operator==(const None&) const = default;
};
struct S3Key {
  std::string key;
  bool operator==(const S3Key&) const = default;
};
struct LocalPath {
  std::filesystem::path path;
  bool operator==(const LocalPath&) const = default;
};
}  // namespace target
using EntryTarget = std::variant<target::None, target::S3Key, target::LocalPath>;

// The text a target is shown and edited as.
std::string target_text(const EntryTarget& t);

enum class ActionKind : std::uint8_t {
  Quit = 0,
  MoveUp = 2,
  MoveDown,
  PageUp,
  PageDown,
  MoveHome,
  MoveEnd,
  Enter,
  Back,
  SwitchPanel,
  ToggleLocalS3,
  ShowHelp,
  ShowSortOptions,
  PromptFilter,
  AddBucketConfig,
  EditProfile,
  PromptCreateFolder,
  PromptRename,
  PreviewLineUp,
  PreviewLineDown,
  PreviewPageUp,
  PreviewPageDown,
  PreviewHome,
  PreviewEnd,
  PreviewLoadMore,
  PreviewLoadPrevious,
  ToggleAdvanced,
  SortOptionUp,
  SortOptionDown,
  ApplySort,
  CancelTransfer = 32,
  ClearFinishedTransfers,
  RemoveTransfer,
  QueueSelectNext,
  QueueSelectPrevious,
  ToggleQueueFocus,
  ConfirmDelete,
  DeleteDialogLeft,
  DeleteDialogRight,
  DeleteDialogConfirm,
  BucketFormUp,
  BucketFormDown,
  BucketFormLeft,
  BucketFormRight,
  BucketFormHome,
  BucketFormEnd,
  BucketFormDelete,
  BucketFormChar,
  BucketFormBackspace,
  BucketFormAddRole,
  BucketFormRemoveRole,
  SaveBucketConfig,
  EditBucketConfig,
  DeleteBucketConfig,
  ProfileFormUp,
  ProfileFormDown,
  ProfileFormLeft,
  ProfileFormRight,
  ProfileFormHome,
  ProfileFormEnd,
  ProfileFormDelete,
  ProfileFormChar,
  ProfileFormBackspace,
  SaveProfile,
  InputChar,
  InputBackspace,
  InputDelete,
  InputLeft,
  InputRight,
  InputHome,
  InputEnd,
  InputSubmit,
  InputCancel,
  CreateFolder,
  Rename,
  DeleteSelected,
  Copy,
  View,
  GoToParent,
  ShowError = 90,
  ShowSuccess,
  DismissMessage,
};

// One command. Only a few kinds carry a payload: a character (the three Char kinds), a target
// with a name and a folder flag (ConfirmDelete, and the old entry of Rename), and texts
// (CreateFolder's name, Rename's new name, the message of ShowError and ShowSuccess).
struct Action {
  ActionKind kind = ActionKind::Quit;
  char32_t ch = 0;
  bool ctrl = false;
  EntryTarget target;
  std::string text;
  bool is_dir = false;

  Action() = default;
  Action(ActionKind k) : kind(k) {}  // NOLINT: plain commands convert from their kind
  static Action character(ActionKind k, char32_t c, bool with_ctrl = false) {
    Action a(k);
    a.ch = c;
    a.ctrl = with_ctrl;
    return a;
  }
  static Action confirm_delete(EntryTarget t, std::string name, bool folder) {
    Action a(ActionKind::ConfirmDelete);
    a.target = std::move(t);
    a.text = std::move(name);
    a.is_dir = folder;
    return a;
  }
  static Action with_text(ActionKind k, std::string t) {
    Action a(k);
    a.text = std::move(t);
    return a;
  }
  static Action rename(EntryTarget from, std::string to) {
    Action a(ActionKind::Rename);
    a.target = std::move(from);
    a.text = std::move(to);
    return a;
  }
  bool operator==(const Action&) const = default;
};

}  // namespace kel
