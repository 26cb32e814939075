/*
 * Tests local file operations from start to finish on an AppState built over the fixture's
 * throw-away home folder: rename, folder creation, delete, copy, an upload queued from a prompt,
 * and the transfer queue. Some tests apply Actions straight to update. Others press keys, so the
 * current mode's key mapping is tested as well. After each step the test checks the real
 * filesystem together with the state's mode, its success and error messages, the panel rows and
 * the queued operations. A failing filesystem call is expected to show up in error_message, and
 * later actions still have to work.
 */
#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"

namespace kel::testing {
namespace {

class LocalFileOps : public AppFixture {
 protected:
  // Builds a state whose active panel lists the fixture's home folder. The tests then read that
  // listing through left_panel, so the left panel is the one that starts active.
  AppState in_home() {
    AppState s = make_state();
    s.enter_local_folder(home_);
    return s;
  }
  // Applies InputChar actions directly and skips the key mapping, unlike type_keys. This means the
  // characters reach the prompt whatever mode the key map is in.
  static void type(AppState& s, const std::string& ascii) {
    for (char c : ascii) apply(s, Action::character(ActionKind::InputChar, char32_t(c)));
  }
};

TEST_F(LocalFileOps, RenameThroughThePrompt) {
  write(home_ / "old.txt", "data");
  write(home_ / "taken.txt", "other");
  AppState s = in_home();
  select(s, "old.txt");
  apply(s, ActionKind::PromptRename);
  // The prompt opens holding the whole path. Seven backspaces remove the seven characters of
  // "old.txt" and leave the home folder path, so the typed name that follows goes into the same
  // folder.
  for (int i = 0; i < 7; ++i) apply(s, ActionKind::InputBackspace);  // "old.txt"
  type(s, "taken.txt");
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(s.success_message, "File renamed successfully");
  EXPECT_EQ(read(home_ / "taken.txt"), "data");  // an existing file is replaced
  // The listing is read again after the rename: "old.txt" is gone and the replaced "taken.txt"
  // appears only once.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", ".aws", "taken.txt"}));
}

TEST_F(LocalFileOps, FailedRenameIsShownAndTheProgramGoesOn) {
  write(home_ / "a.txt", "x");
  AppState s = in_home();
  select(s, "a.txt");
  // Builds the rename action by hand with a destination under a folder that does not exist. The OS
  // error text is shown and the source file is still in place.
  apply(s, Action::rename(target::LocalPath{home_ / "a.txt"}, (home_ / "no/such/dir").string()));
  EXPECT_EQ(s.error_message, "No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::exists(home_ / "a.txt"));
}

TEST_F(LocalFileOps, CreateFolder) {
  AppState s = in_home();
  s.left_panel.selected = 0;
  apply(s, ActionKind::PromptCreateFolder);
  // The spaces on both sides are trimmed, so the folder is created as "new dir". Creating a folder
  // sets no success message, unlike a rename.
  type(s, "  new dir  ");
  apply(s, ActionKind::InputSubmit);
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "new dir"));
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_NE(std::find(rows(s.left_panel).begin(), rows(s.left_panel).end(), "new dir"),
            rows(s.left_panel).end());

  apply(s, ActionKind::PromptCreateFolder);
  // A name made only of blanks is refused before any filesystem call. The prompt closes and the
  // state returns to Normal with the error shown.
  type(s, "   ");
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(s.error_message, "Folder name cannot be empty");
  EXPECT_EQ(s.mode, AppMode::Normal);
  s.error_message.clear();

  // The CreateFolder action is applied directly with a name that is already used. The error comes
  // from the filesystem call, not from the prompt's own checks.
  apply(s, Action::with_text(ActionKind::CreateFolder, "new dir"));  // exists already
  EXPECT_EQ(s.error_message, "File exists (os error 17)");
}

TEST_F(LocalFileOps, ConfirmedDeletesOfFilesAndTrees) {
  write(home_ / "tree" / "sub" / "deep.txt", "x");
  write(home_ / "outside.txt", "keep");
  // A symbolic link inside the tree points to a file outside it. The file outside must survive the
  // recursive delete.
  std::filesystem::create_symlink(home_ / "outside.txt", home_ / "tree" / "link");
  write(home_ / "f.txt", "x");
  AppState s = in_home();
  select(s, "tree");
  apply(s, ActionKind::DeleteSelected);
  apply(s, ActionKind::DeleteDialogConfirm);
  EXPECT_FALSE(std::filesystem::exists(home_ / "tree"));
  EXPECT_EQ(read(home_ / "outside.txt"), "keep");  // links inside are removed, not followed
  EXPECT_EQ(s.success_message, "Deleted: tree");
  EXPECT_EQ(s.mode, AppMode::Normal);
  s.success_message.clear();

  select(s, "f.txt");
  apply(s, ActionKind::DeleteSelected);
  // Right moves the dialog to its second button, so the confirm that follows cancels.
  apply(s, ActionKind::DeleteDialogRight);
  apply(s, ActionKind::DeleteDialogConfirm);  // CANCEL
  EXPECT_TRUE(std::filesystem::exists(home_ / "f.txt"));
  EXPECT_TRUE(s.success_message.empty());

  // The dialog is opened for a file that is then removed before the user confirms. The confirm
  // step works on the recorded target and reports the OS error, not success.
  apply(s, ActionKind::DeleteSelected);
  std::filesystem::remove(home_ / "f.txt");  // gone meanwhile
  apply(s, ActionKind::DeleteDialogConfirm);
  EXPECT_EQ(s.error_message, "No such file or directory (os error 2)");
}

TEST_F(LocalFileOps, UploadPromptQueuesOneEntry) {
  write(home_ / "up.bin", std::string(1234, 'x'));
  AppState s = in_home();
  // The right panel's location is set directly to an S3 place without navigating there. The upload
  // takes its bucket from this location.
  s.right_panel.location = location::S3{"dev", "bkt", "in/"};
  // Sets up the upload prompt's purpose by hand: the source path, a flag and the display name. The
  // text fills in the destination key that is submitted.
  s.input.purpose = input_prompt::UploadTo{(home_ / "up.bin").string(), true, "up.bin"};
  s.input.text = "in/up.bin";
  s.enter_mode(AppMode::Input);
  apply(s, ActionKind::InputSubmit);
  // Submitting only queues the upload: one entry, with Queued status and a byte total taken from
  // the local file's size (1234). No success message is set.
  ASSERT_EQ(s.file_operations.size(), 1u);
  const QueuedOperation& op = s.file_operations[0];
  EXPECT_EQ(op.operation_type, OperationType::Upload);
  EXPECT_EQ(op.destination, "in/up.bin");
  EXPECT_EQ(op.total_bytes, 1234u);
  EXPECT_EQ(op.bucket, std::optional<std::string>("bkt"));
  EXPECT_EQ(op.status, OperationStatus(op_status::Queued{}));
  EXPECT_TRUE(s.success_message.empty());
}

using tui::Key;
using tui::KeyCode;

TEST_F(LocalFileOps, FailedPromptKeepsItsPurposeAndTheCorrectedTextIsApplied) {
  write(home_ / "a.txt", "data");
  AppState s = in_home();
  select(s, "a.txt");
  // Keys go through the key mapping here. Opening rename with the function key puts the state into
  // Input mode.
  press(s, KeyCode::function(6));  // Rename
  ASSERT_EQ(s.mode, AppMode::Input);
  // Erasing five characters removes "a.txt" from the full path. The relative text typed next is
  // appended to the home folder path.
  erase(s, 5);  // "a.txt"
  type_keys(s, "no/such/b.txt");
  press(s, KeyCode(Key::Enter));
  EXPECT_EQ(s.error_message, "No such file or directory (os error 2)");
  // While an error is shown, the next key press only clears it. The prompt stays in Input mode and
  // keeps its full path text, so the user can correct it.
  press(s, KeyCode::character(U'z'));  // only dismisses the error
  EXPECT_TRUE(s.error_message.empty());
  ASSERT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.text, (home_ / "no/such/b.txt").string());
  // Thirteen characters is the length of "no/such/b.txt", so only the wrong part of the path is
  // erased.
  erase(s, 13);
  type_keys(s, "b.txt");
  press(s, KeyCode(Key::Enter));
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(s.success_message, "File renamed successfully");
  EXPECT_EQ(read(home_ / "b.txt"), "data");
  press(s, KeyCode(Key::Enter));  // dismisses the success

  // The folder prompt starts empty. "b.txt" now names the renamed file, so creating the folder
  // fails and the prompt keeps its text for the next attempt.
  press(s, KeyCode::function(7));  // Mkdir
  type_keys(s, "b.txt");
  press(s, KeyCode(Key::Enter));
  EXPECT_EQ(s.error_message, "File exists (os error 17)");
  // Esc clears the error message but does not close the prompt.
  press(s, KeyCode(Key::Esc));
  ASSERT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.text, "b.txt");
  erase(s, 5);
  type_keys(s, "made");
  press(s, KeyCode(Key::Enter));
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "made"));
}

TEST_F(LocalFileOps, NamesThatAreNotUtf8AreUsedByTheirBytes) {
  namespace fs = std::filesystem;
  // The file and folder names contain bytes that are not valid UTF-8. The panels draw them with a
  // replacement character, but every filesystem call has to use the original bytes.
  const std::string odd = "caf\xff.txt";
  const fs::path odd_folder = home_ / "d\xfe";
  write(odd_folder / odd, "bytes of an odd name\n");
  fs::create_directories(root_ / "other");
  AppState s = make_state();
  // The right panel shows "other" so that the copy has a local destination. The left panel is then
  // made active on the folder with the odd name.
  s.active_panel = 1;
  s.enter_local_folder(root_ / "other");
  s.active_panel = 0;
  s.enter_local_folder(odd_folder);
  select(s, "caf\xEF\xBF\xBD.txt");  // drawn with U+FFFD

  press(s, KeyCode::function(3));  // View
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  ASSERT_EQ(s.mode, AppMode::TextPreview);
  ASSERT_TRUE(s.text_preview);
  EXPECT_EQ(s.text_preview->text, "bytes of an odd name\n");
  press(s, KeyCode(Key::Esc));

  // The copy uses the original byte name at the destination, while the message shows the drawn
  // name.
  press(s, KeyCode::function(5));  // Copy: a local copy runs at once
  EXPECT_EQ(s.success_message, "Copied: caf\xEF\xBF\xBD.txt") << s.error_message;
  EXPECT_EQ(read(root_ / "other" / odd), "bytes of an odd name\n");
  press(s, KeyCode(Key::Enter));

  // Confirming the rename with its text unchanged renames the file onto itself. Only the one file
  // remains and no other entry appears.
  press(s, KeyCode::function(6));  // Rename, the text left as shown
  press(s, KeyCode(Key::Enter));
  EXPECT_TRUE(fs::exists(odd_folder / odd));
  EXPECT_EQ(std::distance(fs::directory_iterator(odd_folder), fs::directory_iterator()), 1);
  press(s, KeyCode(Key::Enter));

  press(s, KeyCode::function(6));  // Rename to a new name in the same odd folder
  // Erasing eight characters removes the file name, counting the replacement character as one
  // character. The folder part of the path, with its own odd bytes, stays intact.
  erase(s, 8);
  type_keys(s, "plain.txt");
  press(s, KeyCode(Key::Enter));
  EXPECT_EQ(s.success_message, "File renamed successfully") << s.error_message;
  EXPECT_EQ(read(odd_folder / "plain.txt"), "bytes of an odd name\n");
  press(s, KeyCode(Key::Enter));

  // Switches to the right panel to delete the copy made earlier. Enter confirms, because the
  // dialog opens on its first button.
  s.active_panel = 1;
  select(s, "caf\xEF\xBF\xBD.txt");
  press(s, KeyCode::function(8));  // Delete
  ASSERT_EQ(s.mode, AppMode::DeleteDialog);
  press(s, KeyCode(Key::Enter));
  EXPECT_EQ(s.success_message, "Deleted: caf\xEF\xBF\xBD.txt") << s.error_message;
  EXPECT_FALSE(fs::exists(root_ / "other" / odd));
}

TEST_F(LocalFileOps, DeleteDialogNamesTheTargetAsEachKeyGivesIt) {
  write(home_ / "a.txt", "x");
  AppState s = in_home();
  select(s, "a.txt");
  const std::string path = (home_ / "a.txt").string();
  // Both delete keys give the full local path as the target shown in the dialog.
  for (KeyCode key : {KeyCode::function(8), KeyCode(Key::Delete)}) {
    press(s, key);
    ASSERT_EQ(s.mode, AppMode::DeleteDialog);
    EXPECT_EQ(s.delete_confirmation.shown_target, path);
    press(s, KeyCode(Key::Esc));
  }

  // An S3 row: the function key names the "s3://" address of the location and the row's name,
  // the Delete key the bare key.
  s.left_panel.set_location(location::S3{"dev", "bkt", "in/"});
  // The rows are set directly: the parent row and one S3 folder row whose key ends in a slash.
  s.left_panel.list.set_entries(
      {parent_entry(), PanelEntry{std::nullopt, "photos", entry_data::S3Object{"in/photos/", 0},
                                  std::nullopt, EntryKind::Folder}});
  select(s, "photos");
  press(s, KeyCode::function(8));
  ASSERT_EQ(s.mode, AppMode::DeleteDialog);
  // The function key's text drops the trailing slash of the key, but the target that gets deleted
  // keeps it.
  EXPECT_EQ(s.delete_confirmation.shown_target, "s3://bkt/in/photos");
  EXPECT_EQ(s.delete_confirmation.target, EntryTarget(target::S3Key{"in/photos/"}));
  press(s, KeyCode(Key::Esc));
  press(s, KeyCode(Key::Delete));
  ASSERT_EQ(s.mode, AppMode::DeleteDialog);
  EXPECT_EQ(s.delete_confirmation.shown_target, "in/photos/");
  EXPECT_EQ(s.delete_confirmation.target, EntryTarget(target::S3Key{"in/photos/"}));
}

TEST_F(LocalFileOps, QueueKeysBringAStaleSelectionBack) {
  AppState s = in_home();
  for (int i = 0; i < 3; ++i) {
    QueuedOperation op;
    op.operation_type = OperationType::Copy;
    op.source = "s" + std::to_string(i);
    op.status = op_status::Completed{};
    s.file_operations.push_back(op);
  }
  press(s, KeyCode::character(U'q'));
  ASSERT_TRUE(s.queue_focused);
  // Up moves toward higher indices and stops at the last index. Four presses on a three-entry
  // queue end at 2.
  for (int i = 0; i < 4; ++i) press(s, KeyCode(Key::Up));
  EXPECT_EQ(s.queue_selection, 2u);    // held at the last index
  press(s, KeyCode::character(U'd'));  // removes the newest entry; the selection stays
  ASSERT_EQ(s.file_operations.size(), 2u);
  EXPECT_EQ(s.queue_selection, 2u);
  // The selection 2 is stale now that only two entries are left. Up first brings it back to the
  // last valid index, 1.
  press(s, KeyCode(Key::Up));
  EXPECT_EQ(s.queue_selection, 1u);
  press(s, KeyCode(Key::Down));
  // Down moves toward index 0 and stops there. Two presses from 1 end at 0.
  press(s, KeyCode(Key::Down));
  EXPECT_EQ(s.queue_selection, 0u);
  press(s, KeyCode::character(U'd'));
  // Only one entry is left after the second removal, so Up keeps the selection at 0.
  press(s, KeyCode(Key::Up));
  EXPECT_EQ(s.queue_selection, 0u);
  s.queue_selection = 3;  // past the end of a one-entry queue
  press(s, KeyCode(Key::Down));
  EXPECT_EQ(s.queue_selection, 2u);  // Down only steps; the box shows it as the last entry
  // Leaving the queue also resets its selection to 0.
  press(s, KeyCode(Key::Esc));
  EXPECT_FALSE(s.queue_focused);
  EXPECT_EQ(s.queue_selection, 0u);
}

// F5 between two local panels on a file whose content does not match the size it was opened
// with, as a /proc file's does (it is listed with size 0): the copy fails naming the file, and
// the file already at the destination stays as it was, with no temporary file beside it.
TEST_F(LocalFileOps, AnImmediateCopyOfAFileThatChangesWhileItIsReadLeavesTheDestinationAlone) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "other");
  write(root_ / "other" / "status", "old content");
  // The link points to a file of the process filesystem. It is listed with size 0 but gives more
  // bytes when read, which makes the copy see a changed file.
  fs::create_symlink("/proc/self/status", home_ / "status");
  AppState s = make_state();
  s.active_panel = 1;
  s.enter_local_folder(root_ / "other");
  s.active_panel = 0;
  s.enter_local_folder(home_);
  select(s, "status");

  press(s, KeyCode::function(5));
  EXPECT_EQ(s.error_message,
            "Copy failed: File '" + (home_ / "status").string() + "' changed while it was read");
  // The failed immediate copy is still kept in the queue, marked Failed.
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<op_status::Failed>(s.file_operations[0].status));
  EXPECT_EQ(read(root_ / "other" / "status"), "old content");
  // The destination folder still has only its old file, so no temporary file from the failed copy
  // was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "other"), fs::directory_iterator()), 1);
}

// A transfer task that ends without a final status, however that came about, is a failure the
// user sees; the queue never keeps an entry that runs forever.
TEST_F(LocalFileOps, TransferThatEndsWithoutAStatusIsFailed) {
  AppState s = in_home();
  QueuedOperation op;
  op.operation_type = OperationType::Download;
  op.source = "k";
  op.status = op_status::InProgress{};
  s.file_operations.push_back(op);
  auto shared = std::make_shared<SharedOperation>();
  shared->operation = op;
  s.current_operation = 0;
  // The spawned task returns at once without writing a final status to the shared operation. This
  // is the case that check_transfer_completion has to detect.
  s.running_transfer = RunningTransfer{runtime::spawn([](std::stop_token) {}),
                                       std::make_shared<std::atomic<std::uint64_t>>(0), shared};
  auto terminal = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{80, 24}));
  ASSERT_TRUE(terminal);
  // Polls every 5 ms until the running transfer is cleared. The 60-second deadline makes a hang
  // fail the test instead of blocking it. The draw callback does nothing, since only the state is
  // checked.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s.running_transfer && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(s.check_transfer_completion(*terminal, [](tui::Frame&, AppState&) {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(s.running_transfer);
  EXPECT_EQ(s.file_operations[0].status,
            OperationStatus(op_status::Failed{"Transfer ended unexpectedly"}));
  EXPECT_EQ(s.error_message, "Transfer failed: Transfer ended unexpectedly");
}

}  // namespace
}  // namespace kel::testing
