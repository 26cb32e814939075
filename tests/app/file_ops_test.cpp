#include "app_fixture.hpp"

namespace kel::testing {
namespace {

class LocalFileOps : public AppFixture {
 protected:
  AppState in_home() {
    AppState s = make_state();
    s.enter_local_folder(home_);
    return s;
  }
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
  for (int i = 0; i < 7; ++i) apply(s, ActionKind::InputBackspace);  // "old.txt"
  type(s, "taken.txt");
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(s.success_message, "File renamed successfully");
  EXPECT_EQ(read(home_ / "taken.txt"), "data");  // an existing file is replaced
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", ".aws", "taken.txt"}));
}

TEST_F(LocalFileOps, FailedRenameIsShownAndTheProgramGoesOn) {
  write(home_ / "a.txt", "x");
  AppState s = in_home();
  select(s, "a.txt");
  apply(s, Action::rename(target::LocalPath{home_ / "a.txt"}, (home_ / "no/such/dir").string()));
  EXPECT_EQ(s.error_message, "No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::exists(home_ / "a.txt"));
}

TEST_F(LocalFileOps, CreateFolder) {
  AppState s = in_home();
  s.left_panel.selected = 0;
  apply(s, ActionKind::PromptCreateFolder);
  type(s, "  new dir  ");
  apply(s, ActionKind::InputSubmit);
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "new dir"));
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_NE(std::find(rows(s.left_panel).begin(), rows(s.left_panel).end(), "new dir"),
            rows(s.left_panel).end());

  apply(s, ActionKind::PromptCreateFolder);
  type(s, "   ");
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(s.error_message, "Folder name cannot be empty");
  EXPECT_EQ(s.mode, AppMode::Normal);
  s.error_message.clear();

  apply(s, Action::with_text(ActionKind::CreateFolder, "new dir"));  // exists already
  EXPECT_EQ(s.error_message, "File exists (os error 17)");
}

TEST_F(LocalFileOps, ConfirmedDeletesOfFilesAndTrees) {
  write(home_ / "tree" / "sub" / "deep.txt", "x");
  write(home_ / "outside.txt", "keep");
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
  apply(s, ActionKind::DeleteDialogRight);
  apply(s, ActionKind::DeleteDialogConfirm);  // CANCEL
  EXPECT_TRUE(std::filesystem::exists(home_ / "f.txt"));
  EXPECT_TRUE(s.success_message.empty());

  apply(s, ActionKind::DeleteSelected);
  std::filesystem::remove(home_ / "f.txt");  // gone meanwhile
  apply(s, ActionKind::DeleteDialogConfirm);
  EXPECT_EQ(s.error_message, "No such file or directory (os error 2)");
}

TEST_F(LocalFileOps, UploadPromptQueuesOneEntry) {
  write(home_ / "up.bin", std::string(1234, 'x'));
  AppState s = in_home();
  s.right_panel.location = location::S3{"dev", "bkt", "in/"};
  s.input.purpose = input_prompt::UploadTo{(home_ / "up.bin").string(), true, "up.bin"};
  s.input.text = "in/up.bin";
  s.enter_mode(AppMode::Input);
  apply(s, ActionKind::InputSubmit);
  ASSERT_EQ(s.file_operations.size(), 1u);
  const QueuedOperation& op = s.file_operations[0];
  EXPECT_EQ(op.operation_type, OperationType::Upload);
  EXPECT_EQ(op.destination, "in/up.bin");
  EXPECT_EQ(op.total_bytes, 1234u);
  EXPECT_EQ(op.bucket, std::optional<std::string>("bkt"));
  EXPECT_EQ(op.status, OperationStatus(op_status::Queued{}));
  EXPECT_TRUE(s.success_message.empty());
}

}  // namespace
}  // namespace kel::testing
