/*
 * These tests drive an AppState built by AppFixture through its panel navigation. Each test writes
 * any credentials and config, calls make_state, moves the cursor with select, and sends
 * ActionKinds or key presses. It then checks the panel's location variant and the row names that
 * rows() gives. The cases cover the mode choice, S3 profiles and buckets, local folders up to the
 * drive list, when a ".." row appears, the local/S3 toggle, reloading the inactive panel, paging
 * arithmetic and the sort dialog.
 */
#include <functional>

#include "app_fixture.hpp"

namespace kel::testing {
namespace {

class Navigation : public AppFixture {};

TEST_F(Navigation, ModeChoiceProfilesBucketsAndBack) {
  credentials("[default]\nx=1\n[dev]\n");
  // The config names a profile, "only-in-config", that the credentials lack, and the profile rows
  // leave it out. So the listed profiles follow the credentials file, and the config only adds
  // bucket lists to them.
  write(config_file(), R"({"profiles":[{"name":"dev","buckets":[{"name":"logs"},{"name":"data"}]},)"
                       R"({"name":"only-in-config","buckets":[]}]})");
  AppState s = make_state();
  select(s, "S3 Storage");
  apply(s, ActionKind::Enter);
  EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.left_panel.location));
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "default", "dev"}));

  select(s, "dev");
  apply(s, ActionKind::Enter);
  ASSERT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
  EXPECT_EQ(std::get<location::Buckets>(s.left_panel.location).profile, "dev");
  // The config gives the buckets as "logs" then "data", but the rows are sorted by name. The
  // cursor lands on ".." (index 0), so the bare Enter below goes back up.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "data", "logs"}));
  EXPECT_EQ(s.left_panel.selected, 0u);

  apply(s, ActionKind::Enter);  // ".."
  EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.left_panel.location));
  apply(s, ActionKind::Enter);
  EXPECT_TRUE(std::holds_alternative<location::SelectMode>(s.left_panel.location));
}

TEST_F(Navigation, ProfileWithSetupScriptWaitsForTheScript) {
  credentials("[blank]\n[scripted]\n");
  write(config_file(), R"({"profiles":[{"name":"blank","buckets":[],"setup_script":"   "},)"
                       R"({"name":"scripted","buckets":[],"setup_script":"  login  "}]})");
  AppState s = make_state();
  select(s, "S3 Storage");
  apply(s, ActionKind::Enter);
  // A setup_script of only spaces counts as none, so Enter opens the buckets. A script with text
  // keeps the panel on Profiles and records the request with the script untrimmed.
  select(s, "blank");
  apply(s, ActionKind::Enter);
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
  EXPECT_FALSE(s.pending_setup_script.requested);
  apply(s, ActionKind::Enter);  // back to the profiles
  select(s, "scripted");
  apply(s, ActionKind::Enter);
  EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.left_panel.location));
  EXPECT_TRUE(s.pending_setup_script.requested);
  EXPECT_EQ(s.pending_setup_script.script, std::optional<std::string>("  login  "));
  EXPECT_EQ(s.pending_setup_script.profile, std::optional<std::string>("scripted"));
}

// With no credentials or config written, the profile list still has its ".." row to go back.
TEST_F(Navigation, NoProfilesGivesOnlyTheParentRow) {
  AppState s = make_state();
  select(s, "S3 Storage");
  apply(s, ActionKind::Enter);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{".."}));
}

TEST_F(Navigation, LocalFoldersUpToTheDrives) {
  std::filesystem::create_directories(home_ / "docs" / "deep");
  write(home_ / "docs" / "a.txt", "x");
  AppState s = make_state();
  select(s, "Local Filesystem");
  apply(s, ActionKind::Enter);
  ASSERT_TRUE(std::holds_alternative<location::Local>(s.left_panel.location));
  EXPECT_EQ(std::get<location::Local>(s.left_panel.location).path, home_);
  select(s, "docs");
  apply(s, ActionKind::Enter);
  // Files and folders are sorted together by name here, so "a.txt" comes before "deep".
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.txt", "deep"}));
  select(s, "a.txt");
  apply(s, ActionKind::Enter);  // a file opens nothing
  EXPECT_EQ(std::get<location::Local>(s.left_panel.location).path, home_ / "docs");
  select(s, "..");
  apply(s, ActionKind::Enter);
  EXPECT_EQ(std::get<location::Local>(s.left_panel.location).path, home_);

  // A root entered directly still gets a ".." row, and Enter on it leads to the drive list rather
  // than staying on "/".
  s.enter_local_folder("/");
  ASSERT_FALSE(rows(s.left_panel).empty());
  EXPECT_EQ(rows(s.left_panel).front(), "..");  // the root's ".." leads to the drives
  apply(s, ActionKind::Enter);
  ASSERT_TRUE(std::holds_alternative<location::Drives>(s.left_panel.location));
  EXPECT_EQ(rows(s.left_panel).at(1), "/: Drive");
  apply(s, ActionKind::Enter);  // ".." of the drives
  EXPECT_TRUE(std::holds_alternative<location::SelectMode>(s.left_panel.location));
}

// Up from the home folder by Enter on one ".." after the other: "/" reached that way has a ".."
// row of its own, and Enter on it opens the drive list.
TEST_F(Navigation, EnterOnTheParentRowOfTheRootReachedByEnterOpensTheDrives) {
  AppState s = make_state();
  select(s, "Local Filesystem");
  press(s, tui::KeyCode(tui::Key::Enter));
  ASSERT_EQ(std::get<location::Local>(s.left_panel.location).path, home_);
  // The loop is capped at 32 steps, so a parent chain that never reaches "/" fails instead of
  // looping forever. Each step also checks that the cursor sits on ".." again after going up.
  for (int i = 0; i < 32 && std::get<location::Local>(s.left_panel.location).path != "/"; ++i) {
    ASSERT_EQ(rows(s.left_panel).at(s.left_panel.selected), "..");
    press(s, tui::KeyCode(tui::Key::Enter));
    ASSERT_TRUE(std::holds_alternative<location::Local>(s.left_panel.location));
  }
  ASSERT_EQ(std::get<location::Local>(s.left_panel.location).path, "/");
  ASSERT_EQ(s.left_panel.selected, 0u);
  ASSERT_EQ(rows(s.left_panel).front(), "..");
  ASSERT_GT(rows(s.left_panel).size(), 1u);  // and the root's own rows below it
  press(s, tui::KeyCode(tui::Key::Enter));
  ASSERT_TRUE(std::holds_alternative<location::Drives>(s.left_panel.location));
  EXPECT_EQ(rows(s.left_panel).at(1), "/: Drive");
}

// Whether a local folder's rows start with "..", by the way the panel came to show it. A folder
// entered always has one (at a root it leads to the drives); the start, F12 and the re-read of
// the inactive panel give one exactly when the folder has a parent, so re-reading the root the
// panel entered drops its ".." row.
TEST_F(Navigation, ParentRowByTheWayAFolderIsReached) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "top" / "sub");
  write(root_ / "top" / "sub" / "f.txt", "x");
  // Every "entered" way ends with an Enter press. For "/" the drive list is filled by hand and its
  // "/: Drive" row is entered. For other folders, the parent is opened and the folder's row is
  // entered.
  auto enter = [&](AppState& s, const fs::path& folder) {
    if (folder == "/") {
      s.left_panel.list.set_entries(drive_entries(list_drives()));
      s.left_panel.set_location(location::Drives{});
      select(s, "/: Drive");
    } else {
      s.enter_local_folder(folder.parent_path());
      select(s, folder.filename().string());
    }
    press(s, tui::KeyCode(tui::Key::Enter));
  };
  struct Way {
    std::string name;
    bool always;  // a ".." row even where the folder has no parent
    std::function<AppState(const fs::path&)> reach;  // the folder ends in the left panel
  };
  const Way ways[] = {
      {"entered", true,
       [&](const fs::path& folder) {
         AppState s = make_state();
         enter(s, folder);
         return s;
       }},
      {"entered, then re-read as the inactive panel", false,
       [&](const fs::path& folder) {
         AppState s = make_state();
         enter(s, folder);
         press(s, tui::KeyCode(tui::Key::Tab));
         EXPECT_EQ(s.active_panel, 1);
         s.reload_inactive_local_panel();
         return s;
       }},
      {"F12 from the profiles to the home folder", false,
       [&](const fs::path& folder) {
         ::setenv("HOME", folder.c_str(), 1);
         AppState s = make_state();
         select(s, "S3 Storage");
         press(s, tui::KeyCode(tui::Key::Enter));
         EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.left_panel.location));
         press(s, tui::KeyCode::function(12));
         return s;
       }},
      {"started there", false,
       [&](const fs::path& folder) {
         // The chdir comes before make_state because the state takes the working folder when it is
         // built.
         EXPECT_EQ(::chdir(folder.c_str()), 0);
         AppState s = make_state();
         s.left_panel = s.right_panel;  // the working folder is the right panel's
         return s;
       }},
  };
  // "/" is checked for the rule with no parent. The nested "sub" is checked for the exact rows
  // "..", "f.txt".
  for (const fs::path& folder : {fs::path("/"), root_ / "top" / "sub"}) {
    const bool has_parent = folder != "/";
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name + " at " + folder.string());
      AppState s = way.reach(folder);
      ASSERT_TRUE(std::holds_alternative<location::Local>(s.left_panel.location));
      EXPECT_EQ(std::get<location::Local>(s.left_panel.location).path, folder);
      const std::vector<std::string> names = rows(s.left_panel);
      ASSERT_FALSE(names.empty());
      if (has_parent) {
        ASSERT_EQ(names, (std::vector<std::string>{"..", "f.txt"}));
      }
      // At "/" only the "entered" way has a "..". For "sub" every way has one.
      EXPECT_EQ(names.front() == "..", way.always || has_parent);
      EXPECT_TRUE(s.error_message.empty()) << s.error_message;
    }
  }
}

TEST_F(Navigation, UnreadableFolderShowsWhyAndKeepsThePanel) {
  AppState s = make_state();
  Panel before = s.left_panel;
  // A missing folder only sets error_message, in the "Cannot access '<path>': <reason>" form. The
  // location and rows stay as they were.
  s.enter_local_folder(root_ / "missing");
  EXPECT_EQ(s.error_message, "Cannot access '" + (root_ / "missing").string() +
                                 "': No such file or directory (os error 2)");
  EXPECT_TRUE(std::holds_alternative<location::SelectMode>(s.left_panel.location));
  EXPECT_EQ(rows(s.left_panel), rows(before));
}

TEST_F(Navigation, ToggleBetweenProfilesAndHome) {
  credentials("[creds-only]\n");
  write(config_file(), R"({"profiles":[{"name":"config-only","buckets":[]}]})");
  write(home_ / "notes.txt", "x");
  write(home_ / "zeta.txt", "x");
  AppState s = make_state();
  // The right panel is made active, and its filter "n" is set to check that a toggle to the
  // profiles drops it.
  s.active_panel = 1;  // the working folder
  s.right_panel.list.filter = "n";
  s.right_panel.list.refresh();
  apply(s, ActionKind::ToggleLocalS3);
  EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.right_panel.location));
  EXPECT_EQ(rows(s.right_panel), (std::vector<std::string>{"..", "creds-only"}));
  EXPECT_FALSE(s.right_panel.list.filter);  // a fresh panel
  s.right_panel.list.filter = "z";
  s.right_panel.list.refresh();
  // The filter "z" set on the profiles panel is kept into the home folder, and it hides
  // "notes.txt". The ".." row stays despite the filter.
  apply(s, ActionKind::ToggleLocalS3);
  EXPECT_EQ(std::get<location::Local>(s.right_panel.location).path, home_);
  EXPECT_EQ(rows(s.right_panel), (std::vector<std::string>{"..", "zeta.txt"}));  // filter kept

  ::setenv("HOME", (root_ / "missing").c_str(), 1);
  s.right_panel.location = location::Profiles{};
  // With HOME pointing at a missing folder, the toggle leaves the profiles in place and reports no
  // error.
  apply(s, ActionKind::ToggleLocalS3);  // an unreadable home changes nothing
  EXPECT_TRUE(std::holds_alternative<location::Profiles>(s.right_panel.location));
  EXPECT_TRUE(s.error_message.empty());
}

TEST_F(Navigation, ReloadOfTheInactiveLocalPanel) {
  std::filesystem::create_directories(root_ / "other");
  AppState s = make_state();
  s.right_panel.location = location::Local{root_ / "other"};
  // The index 7 is beyond the two rows the reload gives, and the reload leaves it as it is.
  s.right_panel.selected = 7;
  write(root_ / "other" / "new.txt", "x");
  s.reload_inactive_local_panel();
  EXPECT_EQ(rows(s.right_panel), (std::vector<std::string>{"..", "new.txt"}));
  EXPECT_EQ(s.right_panel.selected, 7u);  // not corrected

  s.right_panel.location = location::Local{"/"};
  s.reload_inactive_local_panel();
  ASSERT_FALSE(rows(s.right_panel).empty());
  EXPECT_NE(rows(s.right_panel).front(), "..");  // the root has no parent

  s.right_panel.location = location::Local{root_ / "gone"};
  s.reload_inactive_local_panel();
  // rfind with position 0 checks a prefix: it is 0 only when the message starts with "Cannot
  // reload '".
  EXPECT_EQ(s.error_message.rfind("Cannot reload '", 0), 0u);

  s.error_message.clear();
  s.right_panel.location = location::S3{"p", "b", ""};
  // An S3 location is skipped by the local reload. With no connection the S3 reload starts no
  // listing, and neither call sets an error.
  s.reload_inactive_local_panel();  // not a local folder: nothing
  s.reload_inactive_s3_panel();     // no connection: nothing starts
  EXPECT_TRUE(s.error_message.empty());
  EXPECT_FALSE(s.pending_listing);
}

struct PageCase {
  std::size_t rows, height, from, from_scroll;
  ActionKind action;
  std::size_t want_selected, want_scroll;
};

TEST_F(Navigation, PagingFigures) {
  using enum ActionKind;
  // Each case gives rows, height, start row, start scroll, action, wanted row and wanted scroll.
  // With 100 rows and height 10, the first PageDown goes to the page's last row, 9, with no
  // scroll. The next goes 9 further, to row 18, with scroll 9 so that row 18 is at the bottom.
  // With 25 rows, PageDown clamps to row 24 with scroll 15 (25−10). A height of 1 or 0 still moves
  // one row. MoveEnd on an empty list resets the scroll to 0.
  const PageCase cases[] = {
      {0, 10, 0, 0, PageDown, 0, 0},     {5, 10, 0, 0, PageDown, 4, 0},
      {100, 10, 0, 0, PageDown, 9, 0},   {100, 10, 9, 0, PageDown, 18, 9},
      {25, 10, 18, 9, PageDown, 24, 15}, {25, 10, 24, 15, PageUp, 15, 15},
      {100, 1, 5, 5, PageDown, 6, 6},    {100, 2, 5, 4, PageDown, 6, 5},
      {100, 0, 5, 0, PageDown, 6, 0},    {100, 10, 3, 0, PageUp, 0, 0},
      {0, 10, 0, 3, MoveEnd, 0, 0},      {30, 10, 0, 0, MoveEnd, 29, 20},
      {30, 10, 0, 2, MoveUp, 0, 2},      {30, 10, 29, 20, MoveDown, 29, 20},
      {0, 10, 0, 0, MoveDown, 0, 0},
  };
  AppState s = make_state();
  for (const auto& c : cases) {
    std::vector<PanelEntry> entries;
    for (std::size_t i = 0; i < c.rows; ++i) {
      entries.push_back({1, "r" + std::to_string(1000 + i), entry_data::Local{"/x", false},
                         std::nullopt, EntryKind::File});
    }
    // Every case reuses the same left panel and sets its entries, height, cursor and scroll before
    // the action.
    Panel& p = s.left_panel;
    p.list.set_entries(std::move(entries));
    p.page_height = c.height;
    p.selected = c.from;
    p.scroll = c.from_scroll;
    apply(s, c.action);
    EXPECT_EQ(p.selected, c.want_selected) << c.rows << "/" << c.height << " from " << c.from;
    EXPECT_EQ(p.scroll, c.want_scroll) << c.rows << "/" << c.height << " from " << c.from;
  }
}

TEST_F(Navigation, HomeSwitchAndSortDialog) {
  AppState s = make_state();
  s.left_panel.selected = 1;
  s.left_panel.scroll = 1;
  apply(s, ActionKind::MoveHome);
  EXPECT_EQ(s.left_panel.selected, 0u);
  EXPECT_EQ(s.left_panel.scroll, 0u);
  apply(s, ActionKind::SwitchPanel);
  EXPECT_EQ(s.active_panel, 1);
  apply(s, ActionKind::SwitchPanel);
  EXPECT_EQ(s.active_panel, 0);

  s.left_panel.list.sort_mode = SortMode::SizeDesc;
  // Opening the dialog puts sort_selection on the index of the current mode, here 3 for SizeDesc.
  apply(s, ActionKind::ShowSortOptions);
  EXPECT_EQ(s.mode, AppMode::SortDialog);
  EXPECT_EQ(s.sort_selection, 3u);
  // Four steps down from 3 stop at 5, so the cursor does not move past that last index. Applying
  // index 5 gives DateDesc.
  for (int i = 0; i < 4; ++i) apply(s, ActionKind::SortOptionDown);
  EXPECT_EQ(s.sort_selection, 5u);
  apply(s, ActionKind::ApplySort);
  EXPECT_EQ(s.left_panel.list.sort_mode, SortMode::DateDesc);
  EXPECT_EQ(s.mode, AppMode::Normal);
  // An index beyond the options, applied directly, gives NameAsc.
  s.sort_selection = 9;
  s.apply_sort();
  EXPECT_EQ(s.left_panel.list.sort_mode, SortMode::NameAsc);
}

}  // namespace
}  // namespace kel::testing
