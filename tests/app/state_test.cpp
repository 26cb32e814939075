/*
 * Tests how AppState starts and how it tracks modes and messages. make_state builds the state with
 * a mode choice on the left and the working folder on the right. leave_mode returns once to the
 * mode remembered by enter_mode, and leaving the image preview clears its fields. DismissMessage
 * clears the error and success messages but leaves the info message.
 */
#include "app_fixture.hpp"

namespace kel::testing {
namespace {

class StartState : public AppFixture {};

TEST_F(StartState, ModeChoiceLeftAndWorkingFolderRight) {
  std::filesystem::create_directories(root_ / "work" / "sub");
  write(root_ / "work" / "file.txt", "abc");
  // The right panel opens at the process's working folder, so the test moves into the fixture's
  // folder first.
  ASSERT_EQ(::chdir((root_ / "work").c_str()), 0);
  AppState s = make_state();
  EXPECT_EQ(s.active_panel, 0);
  EXPECT_TRUE(std::holds_alternative<location::SelectMode>(s.left_panel.location));
  // Sorted by name like every list.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"Local Filesystem", "S3 Storage"}));
  ASSERT_TRUE(std::holds_alternative<location::Local>(s.right_panel.location));
  EXPECT_EQ(std::get<location::Local>(s.right_panel.location).path, root_ / "work");
  // ".." leads, then "file.txt" and "sub" in name order, with the folder not placed ahead of the
  // file.
  EXPECT_EQ(rows(s.right_panel), (std::vector<std::string>{"..", "file.txt", "sub"}));
  EXPECT_EQ(s.title, "kel - Kel Navigator");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_FALSE(s.previous_mode);
  EXPECT_TRUE(s.error_message.empty());
  EXPECT_TRUE(s.info_message.empty());
  EXPECT_EQ(s.left_panel.page_height, 10u);
}

// The root has no parent, so a start there shows its rows without "..".
TEST_F(StartState, RootFolderHasNoParentRow) {
  ASSERT_EQ(::chdir("/"), 0);
  AppState s = make_state();
  ASSERT_FALSE(rows(s.right_panel).empty());
  EXPECT_NE(rows(s.right_panel).front(), "..");
}

TEST_F(StartState, ConfigurationThatCannotBeLoadedFailsTheStart) {
  // A credentials file that cannot be read makes create return an error instead of a state.
  credentials("[bad\xff]\n");
  auto s = AppState::create(ConfigLocations{root_ / "roaming", home_});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Failed to read AWS credentials file");
}

TEST_F(StartState, LeaveModeRestoresTheRememberedModeOnce) {
  AppState s = make_state();
  // With nothing remembered, leaving keeps Normal.
  s.leave_mode();
  EXPECT_EQ(s.mode, AppMode::Normal);
  s.enter_mode(AppMode::SortDialog);
  s.enter_mode(AppMode::SortDialog);  // the dialog opened over itself remembers itself
  s.leave_mode();
  EXPECT_EQ(s.mode, AppMode::SortDialog);
  s.leave_mode();
  EXPECT_EQ(s.mode, AppMode::Normal);

  // Only the receiver is kept, standing for an image load still in flight.
  auto [tx, rx] = runtime::oneshot::channel<ImageLoadResult>();
  s.pending_image_load.emplace(std::move(rx));
  s.image_preview = ImagePreview{"a.png", {1, 2}, preview_source::Local{"/a.png"}, {}};
  s.image_loading = true;
  s.enter_mode(AppMode::ImagePreview);
  s.leave_mode();
  // Leaving the preview drops the preview and the loading flag.
  EXPECT_FALSE(s.image_preview);
  EXPECT_FALSE(s.image_loading);
  EXPECT_TRUE(s.pending_image_load.has_value());  // a load in flight keeps its channel
}

TEST_F(StartState, MessagesAreIndependent) {
  AppState s = make_state();
  s.set_success("done");
  s.set_error("one");
  // The second error replaces the first, and the success message stays set.
  s.set_error("two");
  EXPECT_EQ(s.error_message, "two");
  EXPECT_EQ(s.success_message, "done");
  s.info_message = "info";
  AppFixture::apply(s, ActionKind::DismissMessage);
  EXPECT_TRUE(s.error_message.empty());
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_EQ(s.info_message, "info");
}

}  // namespace
}  // namespace kel::testing
