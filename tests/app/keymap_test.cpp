/*
 * Checks map_key_to_action and the form mappers across application modes, and how the function-key
 * bars and delete actions follow the panel's location and selection. Each test takes a state from
 * make_state and sets modes, messages, queues or locations by hand. It then compares only the
 * action kind a key yields, where nullopt means the key does nothing. The message tests also show
 * which message kinds take every key and which let keys through to the mode underneath.
 */
#include "app/keymap.hpp"

#include "app/function_keys.hpp"
#include "app_fixture.hpp"

namespace kel::testing {
namespace {

using tui::Key;
using tui::KeyCode;

// Only Control can be set; the other modifiers stay at their defaults, so Shift is expressed
// through the character's case, as with 'Q'.
std::optional<Action> map(const AppState& s, KeyCode code, bool ctrl = false) {
  tui::Modifiers m;
  m.ctrl = ctrl;
  return map_key_to_action(s, code, m);
}

// Keeps the kind alone so most checks ignore an action's payload; an unmapped key stays nullopt
// rather than becoming some kind.
std::optional<ActionKind> kind(const std::optional<Action>& a) {
  if (!a) return std::nullopt;
  return a->kind;
}

class KeyMapping : public AppFixture {};

// An error captures Esc, q, Enter and F5 alike in all four modes; an info message does not, since
// Enter still yields Enter in Normal mode.
TEST_F(KeyMapping, MessagesCaptureEveryKeyInEveryMode) {
  AppState s = make_state();
  s.set_error("x");
  for (AppMode m : {AppMode::Normal, AppMode::Input, AppMode::BucketForm, AppMode::Help}) {
    s.mode = m;
    for (KeyCode k :
         {KeyCode(Key::Esc), KeyCode::character(U'q'), KeyCode(Key::Enter), KeyCode::function(5)}) {
      EXPECT_EQ(kind(map(s, k)), ActionKind::DismissMessage);
    }
  }
  s.error_message.clear();
  s.info_message = "info";
  s.mode = AppMode::Normal;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Enter))), ActionKind::Enter);
}

// A queued operation is added so that q maps to ToggleQueueFocus, which shows the key passing
// through the transfer success to the queue.
TEST_F(KeyMapping, AFinishedTransfersSuccessTakesNoKeyAndNeverCoversAFailure) {
  AppState s = make_state();
  s.file_operations.push_back(QueuedOperation{});
  s.set_transfer_success("Uploaded: a.txt");
  // The key acts as it would without the message, in the queue and in the prompt.
  EXPECT_EQ(kind(map(s, KeyCode::character(U'q'))), ActionKind::ToggleQueueFocus);
  s.mode = AppMode::Input;
  EXPECT_EQ(kind(map(s, KeyCode::character(U't'))), ActionKind::InputChar);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Esc))), ActionKind::InputCancel);

  // A failure takes the place of the success, and later successes leave it until dismissed.
  s.set_error("Transfer failed: Failed to get object");
  // set_error clears the transfer success, and the later set_transfer_success leaves the error in
  // place and sets no success.
  EXPECT_TRUE(s.success_message.empty());
  s.set_transfer_success("Uploaded: b.txt");
  EXPECT_EQ(s.error_message, "Transfer failed: Failed to get object");
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_EQ(kind(map(s, KeyCode::character(U't'))), ActionKind::DismissMessage);
  apply(s, ActionKind::DismissMessage);

  // Any other success keeps the keys for itself, and a transfer's may replace it.
  s.set_success("Queued 2 files for upload");
  // A plain success takes 't' even in Input mode, yet set_transfer_success replaces it so 't'
  // types again; dismiss_transfer_success reports true once, then false when nothing is left.
  EXPECT_EQ(kind(map(s, KeyCode::character(U't'))), ActionKind::DismissMessage);
  s.set_transfer_success("Uploaded: c.txt");
  EXPECT_EQ(kind(map(s, KeyCode::character(U't'))), ActionKind::InputChar);
  EXPECT_TRUE(s.dismiss_transfer_success());
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_FALSE(s.dismiss_transfer_success());
}

TEST_F(KeyMapping, NormalModeAndTheQueue) {
  AppState s = make_state();
  // Without queued operations q quits while Q, c and x do nothing; the function keys follow the
  // normal bar, where F11 and F3 are unmapped.
  const std::pair<KeyCode, std::optional<ActionKind>> empty_queue[] = {
      {KeyCode::character(U'q'), ActionKind::Quit},
      {KeyCode::character(U'Q'), std::nullopt},
      {KeyCode::character(U'c'), std::nullopt},
      {KeyCode::character(U'x'), std::nullopt},
      {KeyCode::character(U'?'), ActionKind::ShowHelp},
      {KeyCode(Key::Tab), ActionKind::SwitchPanel},
      {KeyCode(Key::Delete), ActionKind::DeleteSelected},
      {KeyCode(Key::Backspace), ActionKind::GoToParent},
      {KeyCode(Key::Left), std::nullopt},
      {KeyCode(Key::BackTab), std::nullopt},
      {KeyCode(Key::Esc), std::nullopt},
      {KeyCode::function(10), ActionKind::Quit},
      {KeyCode::function(12), ActionKind::ToggleLocalS3},
      {KeyCode::function(11), std::nullopt},
      {KeyCode::function(1), ActionKind::ShowHelp},
      {KeyCode::function(2), ActionKind::ShowSortOptions},
      {KeyCode::function(4), ActionKind::PromptFilter},
      {KeyCode::function(3), std::nullopt},  // the mode choice has no F3
  };
  for (auto [k, want] : empty_queue) {
    // describe names the failing key in the test output.
    EXPECT_EQ(kind(map(s, k)), want) << tui::describe(tui::KeyEvent{k, {}});
  }
  // One queued operation makes q and Q focus the queue and C clear finished transfers, while d and
  // x stay unmapped.
  s.file_operations.push_back(QueuedOperation{});
  EXPECT_EQ(kind(map(s, KeyCode::character(U'q'))), ActionKind::ToggleQueueFocus);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'Q'))), ActionKind::ToggleQueueFocus);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'C'))), ActionKind::ClearFinishedTransfers);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'd'))), std::nullopt);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'x'))), std::nullopt);  // nothing runs
  EXPECT_EQ(kind(map(s, KeyCode(Key::Up))), ActionKind::MoveUp);
  // Focus changes the meaning of the arrows: Up gives QueueSelectNext and Down
  // QueueSelectPrevious, while PageDown keeps its usual action.
  s.queue_focused = true;
  EXPECT_EQ(kind(map(s, KeyCode::character(U'D'))), ActionKind::RemoveTransfer);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Esc))), ActionKind::ToggleQueueFocus);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Up))), ActionKind::QueueSelectNext);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Down))), ActionKind::QueueSelectPrevious);
  EXPECT_EQ(kind(map(s, KeyCode(Key::PageDown))), ActionKind::PageDown);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Backspace))), std::nullopt);  // the queue goes nowhere up
}

TEST_F(KeyMapping, AdvancedBarOnADriveList) {
  AppState s = make_state();
  s.left_panel.location = location::Drives{};
  s.advanced_mode = true;
  // In advanced mode on the drive list, F2 to F8 have no action, leaving F1, F9 and F12 among
  // those checked.
  for (unsigned f = 2; f <= 8; ++f) EXPECT_EQ(kind(map(s, KeyCode::function(f))), std::nullopt);
  EXPECT_EQ(kind(map(s, KeyCode::function(9))), ActionKind::ToggleAdvanced);
  EXPECT_EQ(kind(map(s, KeyCode::function(1))), ActionKind::ShowHelp);
  EXPECT_EQ(kind(map(s, KeyCode::function(12))), ActionKind::ToggleLocalS3);
}

TEST_F(KeyMapping, FormsDialogsPreviewsPromptAndHelp) {
  AppState s = make_state();
  s.mode = AppMode::BucketForm;
  // Two role ARNs put the save and back fields at focus 8 and 9; map_key_bucket_form with a first
  // argument of 0 puts them at 6 and 7, two earlier.
  s.bucket_form.role_arns = {"a", "b"};
  s.bucket_form.focus = 8;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Enter))), ActionKind::SaveBucketConfig);
  s.bucket_form.focus = 9;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Enter))), ActionKind::Back);
  s.bucket_form.focus = 7;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Enter))), ActionKind::BucketFormDown);
  // Control is ignored here: Ctrl+c types 'c' into the form, unlike Input mode, where it cancels.
  EXPECT_EQ(map(s, KeyCode::character(U'c'), true),
            Action::character(ActionKind::BucketFormChar, U'c'));
  EXPECT_EQ(kind(map(s, KeyCode::function(7))), ActionKind::BucketFormAddRole);
  EXPECT_EQ(kind(map(s, KeyCode::function(8))), ActionKind::BucketFormRemoveRole);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Tab))), std::nullopt);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Backspace))), ActionKind::BucketFormBackspace);
  EXPECT_EQ(map_key_bucket_form(0, 6, KeyCode(Key::Enter)), Action(ActionKind::SaveBucketConfig));
  EXPECT_EQ(map_key_bucket_form(0, 7, KeyCode(Key::Enter)), Action(ActionKind::Back));

  // The profile form has two fields before its save (focus 2) and back (focus 3) positions, and F7
  // has nothing to add there.
  for (std::size_t focus : {0u, 1u}) {
    EXPECT_EQ(map_key_profile_form(focus, KeyCode(Key::Enter)),
              Action(ActionKind::ProfileFormDown));
  }
  EXPECT_EQ(map_key_profile_form(2, KeyCode(Key::Enter)), Action(ActionKind::SaveProfile));
  EXPECT_EQ(map_key_profile_form(3, KeyCode(Key::Enter)), Action(ActionKind::Back));
  EXPECT_EQ(map_key_profile_form(0, KeyCode::function(7)), std::nullopt);
  EXPECT_EQ(map_key_profile_form(0, KeyCode(Key::Backspace)),
            Action(ActionKind::ProfileFormBackspace));

  // Tab moves right in the delete dialog but BackTab has no mapping; in the previews q and Esc go
  // back while Q does nothing.
  s.mode = AppMode::DeleteDialog;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Tab))), ActionKind::DeleteDialogRight);
  EXPECT_EQ(kind(map(s, KeyCode(Key::BackTab))), std::nullopt);
  s.mode = AppMode::TextPreview;
  EXPECT_EQ(kind(map(s, KeyCode::character(U'q'))), ActionKind::Back);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'Q'))), std::nullopt);
  EXPECT_EQ(kind(map(s, KeyCode(Key::PageDown))), ActionKind::PreviewPageDown);
  s.mode = AppMode::ImagePreview;
  EXPECT_EQ(kind(map(s, KeyCode(Key::Esc))), ActionKind::Back);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'Q'))), std::nullopt);

  s.mode = AppMode::Input;
  // Ctrl+c cancels in either case, while any other Control character is typed with its ctrl flag
  // kept, as the third argument of Action::character shows.
  EXPECT_EQ(kind(map(s, KeyCode::character(U'c'), true)), ActionKind::InputCancel);
  EXPECT_EQ(kind(map(s, KeyCode::character(U'C'), true)), ActionKind::InputCancel);
  EXPECT_EQ(map(s, KeyCode::character(U'x'), true),
            Action::character(ActionKind::InputChar, U'x', true));
  EXPECT_EQ(map(s, KeyCode::character(U'c')), Action::character(ActionKind::InputChar, U'c'));
  EXPECT_EQ(kind(map(s, KeyCode(Key::Up))), std::nullopt);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Home), true)), ActionKind::InputHome);
  EXPECT_EQ(kind(map(s, KeyCode(Key::Backspace))), ActionKind::InputBackspace);

  // Help answers every key, F1 included, with Back.
  s.mode = AppMode::Help;
  for (KeyCode k :
       {KeyCode::character(U'q'), KeyCode(Key::Enter), KeyCode(Key::Left), KeyCode::function(1)}) {
    EXPECT_EQ(kind(map(s, k)), ActionKind::Back);
  }
}

// Drops the key ids from resolve_function_key_labels, keeping the labels in bar order, so index 2
// is F3.
std::vector<std::string> labels(const FunctionKeyBar& bar, const AppState& s, const Panel& p) {
  std::vector<std::string> out;
  for (auto& [key, label] : resolve_function_key_labels(bar, s, p)) out.push_back(label);
  return out;
}

TEST_F(KeyMapping, FunctionKeyBarsByLocation) {
  std::filesystem::create_directories(home_ / "dir");
  write(home_ / "f.txt", "x");
  AppState s = make_state();
  Panel& p = s.left_panel;
  p.location = location::Drives{};
  // On the drive list the core bar has labels, yet refresh_function_keys leaves the state's labels
  // empty.
  EXPECT_EQ(
      labels(function_key_items(p), s, p),
      (std::vector<std::string>{"Help", "Sort", "", "Filter", "", "", "", "", "Advanced", "Quit"}));
  refresh_function_keys(s);
  EXPECT_TRUE(s.function_key_labels.empty());
  p.location = location::Profiles{};
  EXPECT_EQ(labels(function_key_items(p), s, p)[2], "Edit");
  p.location = location::Buckets{"dev"};
  auto bucket_bar = labels(function_key_items(p), s, p);
  // Indices 2, 6 and 7 are F3, F7 and F8.
  EXPECT_EQ(bucket_bar[2], "Edit Conf");
  EXPECT_EQ(bucket_bar[6], "Add Conf");
  EXPECT_EQ(bucket_bar[7], "Del Conf");

  // The state's refreshed bar follows the selection: index 4 (F5, id "05") reads Copy Dir on a
  // folder, while the core bar from function_key_items leaves it empty.
  s.enter_local_folder(home_);
  select(s, "dir");
  refresh_function_keys(s);
  ASSERT_EQ(s.function_key_labels.size(), 10u);
  EXPECT_EQ(s.function_key_labels[4], (std::pair<std::string, std::string>{"05", "Copy Dir"}));
  EXPECT_EQ(labels(function_key_items(p), s, p)[4], "");  // the core bar copies files only
  // The delete action targets the selected folder's full path and uses its name as text.
  auto del = delete_action(s, p);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->target, EntryTarget(target::LocalPath{home_ / "dir"}));
  EXPECT_TRUE(del->is_dir);
  EXPECT_EQ(del->text, "dir");
  select(s, "f.txt");
  refresh_function_keys(s);
  EXPECT_EQ(s.function_key_labels[4].second, "Copy File");
  EXPECT_EQ(kind(map(s, KeyCode::function(5))), ActionKind::Copy);
  // The parent entry gets no F5 label and no delete action.
  select(s, "..");
  refresh_function_keys(s);
  EXPECT_EQ(s.function_key_labels[4].second, "");
  EXPECT_FALSE(delete_action(s, p));

  // Advanced mode replaces the whole bar: F3 edits metadata and F9 goes back.
  s.advanced_mode = true;
  refresh_function_keys(s);
  std::vector<std::string> adv;
  for (auto& [k, l] : s.function_key_labels) adv.push_back(l);
  EXPECT_EQ(
      adv, (std::vector<std::string>{"Help", "", "Meta Edit", "", "", "", "", "", "Back", "Quit"}));
}

TEST_F(KeyMapping, DeleteActionTargetsInS3AndBucketLists) {
  AppState s = make_state();
  Panel& p = s.left_panel;
  p.location = location::S3{"dev", "b", "p/"};
  // Entries are set directly rather than listed from a server; the folder's data carries its full
  // key p/sub/.
  p.list.set_entries(
      {parent_entry(),
       {std::nullopt, "sub", entry_data::S3Object{"p/sub/", 0}, std::nullopt, EntryKind::Folder},
       {3, "a.txt", entry_data::S3Object{"p/a.txt", 3}, std::nullopt, EntryKind::File}});
  select(s, "a.txt");
  auto file = delete_action(s, p);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->target, EntryTarget(target::S3Key{"p/a.txt"}));
  EXPECT_FALSE(file->is_dir);
  select(s, "sub");
  auto folder = delete_action(s, p);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->target, EntryTarget(target::S3Key{"p/sub/"}));  // the folder's full key
  EXPECT_TRUE(folder->is_dir);

  // A bucket configuration deletes no object: the target is None, the text is the bucket name, and
  // main_delete_action offers nothing for it.
  p.location = location::Buckets{"dev"};
  p.list.set_entries(bucket_entries({BucketConfig{"bk", {}, "r", {}, {}, {}, {}}}));
  select(s, "bk");
  auto conf = delete_action(s, p);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->target, EntryTarget(target::None{}));
  EXPECT_EQ(conf->text, "bk");
  EXPECT_FALSE(main_delete_action(s, p));
}

}  // namespace
}  // namespace kel::testing
