#include "application/function_key_handler.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "models/local.hpp"
#include "tests/application/key_pipe.hpp"
#include "tests/support/process.hpp"
#include "tui/backend.hpp"

namespace kel::testing {
namespace {

class FunctionKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{80, 24}));
    ASSERT_TRUE(t);
    terminal_.emplace(std::move(*t));
    std::filesystem::create_directories(dir_.path() / "sub");
    std::ofstream(dir_.path() / "f.txt") << "x";
    state_.left_panel.location = location::Local{dir_.path()};
    state_.left_panel.list.set_entries(local_entries(*read_local_folder(dir_.path()), true));
  }
  void select(const std::string& name) {
    Panel& p = state_.left_panel;
    for (std::size_t i = 0; i < p.list.visible.size(); ++i) {
      if (p.list.visible_entry(i)->name == name) p.selected = i;
    }
  }
  bool press(std::uint8_t n) { return handle_function_key(*terminal_, keys_.input(), state_, n); }

  TempDir dir_;
  std::optional<tui::Terminal> terminal_;
  KeyPipe keys_;
  AppState state_;
};

TEST_F(FunctionKeys, OtherLocationsLeaveTheKeysToTheKeyMapping) {
  for (PanelLocation loc :
       {PanelLocation(location::SelectMode{}), PanelLocation(location::Drives{}),
        PanelLocation(location::Profiles{}), PanelLocation(location::Buckets{"p"})}) {
    state_.left_panel.location = loc;
    EXPECT_FALSE(press(8));
  }
}

TEST_F(FunctionKeys, LocalPanelKeysGoThroughTheApplicationBar) {
  EXPECT_FALSE(press(12));  // no item: the key mapping toggles
  EXPECT_FALSE(press(11));
  select("..");
  EXPECT_TRUE(press(5));  // no action for the parent row, but the key is taken
  EXPECT_EQ(state_.mode, AppMode::Normal);
  select("f.txt");
  EXPECT_TRUE(press(8));
  EXPECT_EQ(state_.mode, AppMode::DeleteDialog);
  EXPECT_EQ(state_.delete_confirmation.name, "f.txt");
  state_.leave_mode();

  // In any mode: the prompt is open, and F7 still opens the folder prompt over it.
  state_.enter_mode(AppMode::Input);
  EXPECT_TRUE(press(7));
  EXPECT_EQ(state_.input.prompt, "Folder name:");
}

TEST_F(FunctionKeys, AdvancedBar) {
  state_.advanced_mode = true;
  EXPECT_TRUE(press(2));  // no action in the advanced bar, and the core bar is not asked
  EXPECT_EQ(state_.mode, AppMode::Normal);
  EXPECT_TRUE(press(3));
  EXPECT_EQ(state_.error_message,
            "Metadata editor error: Metadata editor only works in S3 browser");
  EXPECT_TRUE(press(9));
  EXPECT_FALSE(state_.advanced_mode);
}

// The checks before any request, in their order: each failing one is the message, the key is
// taken, and the editor never draws (the screen stays as it was).
TEST_F(FunctionKeys, MetadataEditorRefusesToOpenWithoutAnObjectOfAConnectedBucket) {
  state_.advanced_mode = true;
  auto s3_row = [](std::string name, EntryKind kind) {
    return PanelEntry{.size = 1,
                      .name = name,
                      .data = entry_data::S3Object{"docs/" + name, 1},
                      .modified = std::nullopt,
                      .kind = kind};
  };
  state_.left_panel.location = location::S3{"default", "bkt", "docs/"};
  struct Case {
    std::vector<PanelEntry> rows;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {{}, "", "No file selected"},
      {{s3_row("..", EntryKind::Parent), s3_row("sub", EntryKind::Folder)},
       "sub",
       "Cannot edit metadata for directories"},
      {{s3_row("..", EntryKind::Parent)}, "..", "Cannot edit metadata for directories"},
      {{s3_row("a.txt", EntryKind::File)}, "a.txt", "No S3 manager available"},
  };
  for (const Case& c : cases) {
    state_.left_panel.list.set_entries(c.rows);
    state_.left_panel.selected = 0;
    if (!c.name.empty()) select(c.name);
    state_.error_message.clear();
    EXPECT_TRUE(press(3));
    EXPECT_EQ(state_.error_message, "Metadata editor error: " + c.message);
  }
  EXPECT_EQ(static_cast<tui::MemoryBackend&>(terminal_->backend()).output.find("S3 Metadata"),
            std::string::npos);
}

}  // namespace
}  // namespace kel::testing
