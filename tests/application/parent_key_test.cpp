// Backspace in a panel, pressed through the event loop and judged by the drawn screen: it
// leads where Enter on the panel's ".." row leads, from local folders, the drive, profile and
// bucket lists and S3 prefixes on the gateway; a panel without a ".." row and the focused queue
// stay as they are; in the filter prompt and the forms it still takes back a character.
#include <chrono>
#include <functional>
#include <thread>

#include "application/event_loop.hpp"
#include "tests/app/gateway_fixture.hpp"
#include "tests/application/loop_driver.hpp"
#include "tests/ui/screen.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackspace = "\x7f";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kF3 = "\x1bOR";
constexpr const char* kF4 = "\x1bOS";
constexpr const char* kF8 = "\x1b[19~";

constexpr std::uint16_t kWidth = 160;
constexpr std::uint16_t kHeight = 40;

Screen shot(AppState& s) {
  return render(s, kWidth, kHeight);
}

// The row drawn as the left panel's selection (Yellow and bold from its first column), or ""
// when no row is.
std::string left_selection(const Screen& screen) {
  for (std::uint16_t y = 4; y + 1 < kHeight; ++y) {
    if (has_style(screen.cell(1, y), tui::Color::Yellow, tui::Color::Reset, true)) {
      return screen.row(y);
    }
  }
  return {};
}

void expect_same_screen(const Screen& got, const Screen& want) {
  for (std::uint16_t y = 0; y < kHeight; ++y) {
    EXPECT_EQ(got.row(y), want.row(y)) << "row " << y;
  }
}

// Where a panel is put before the key, with its selection on a row other than "..", and what
// the left panel shows once it has gone up: its title and its selected row.
struct UpCase {
  std::string name;
  std::function<void(AppState&)> reach;
  std::string title;
  std::string selected;
};

template <class Base>
class ParentKeyTest : public Base {
 protected:
  // The right panel starts on a folder of the test's own, which nothing else writes to.
  void SetUp() override {
    Base::SetUp();
    ASSERT_EQ(::chdir(this->root_.c_str()), 0);
  }

  // Runs passes of the listing step until the pending listing has been taken in, then one
  // pass of the event loop, which brings the key bar up to date with the new rows.
  void settle(AppState& s) {
    if (!s.pending_listing) return;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
      if (s.poll_s3_listing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(s.pending_listing) << "listing did not finish";
    loop_.press(s, "");
  }

  // Enter on each named row of the left panel in turn, each listing waited for.
  void open_rows(AppState& s, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      Base::select(s, name);
      loop_.press(s, keys::Enter);
      settle(s);
    }
  }

  // Backspace on one state the case reaches, Enter on ".." on another: both screens the same,
  // the panel moved to the case's location with the selection on the case's row.
  void check_goes_up(const UpCase& c) {
    SCOPED_TRACE(c.name);
    AppState pressed = this->make_state();
    c.reach(pressed);
    const Panel& p = pressed.left_panel;
    const PanelEntry* row = p.list.visible_entry(p.selected);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->kind, EntryKind::Parent);
    const Screen before = shot(pressed);
    loop_.press(pressed, kBackspace);
    settle(pressed);
    EXPECT_TRUE(pressed.error_message.empty()) << pressed.error_message;
    const Screen after = shot(pressed);
    ASSERT_TRUE(after.row(3).starts_with("┌" + c.title + "─")) << after.row(3);
    EXPECT_NE(after.row(3), before.row(3));
    EXPECT_TRUE(left_selection(after).starts_with("│" + c.selected + " ")) << left_selection(after);

    AppState entered = this->make_state();
    c.reach(entered);
    Base::select(entered, "..");
    loop_.press(entered, keys::Enter);
    settle(entered);
    expect_same_screen(after, shot(entered));
  }

  // The event loop over `bytes` on an input that then ends: F10 does not leave a form, so the
  // loop takes every key and stops at the read that finds no more.
  void in_form(AppState& s, const std::string& bytes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    auto input = tui::Input::open(fds[0]);
    ASSERT_TRUE(input) << input.error().message();
    EXPECT_FALSE(run_event_loop(loop_.terminal(), *input, s));
    ::close(fds[0]);
  }

  LoopDriver loop_;
};

class ParentKey : public ParentKeyTest<AppFixture> {
 protected:
  void SetUp() override {
    ParentKeyTest<AppFixture>::SetUp();
    fs::create_directories(home_ / "docs" / "deep");
    write(home_ / "docs" / "a.txt", "a");
    write(home_ / "docs" / "ab.txt", "ab");
    write(home_ / "docs" / "b.txt", "b");
    credentials("[default]\n[dev]\n");
    write(config_file(), R"({"profiles":[{"name":"dev","buckets":[{"name":"logs"}]}]})");
  }

  // Into the folder from the mode choice, through the home folder.
  void to_docs(AppState& s) { open_rows(s, {"Local Filesystem", "docs"}); }
};

TEST_F(ParentKey, BackspaceGoesWhereTheParentRowLeads) {
  const std::string home = home_.string();
  const UpCase cases[] = {
      {"a local folder",
       [&](AppState& s) {
         to_docs(s);
         select(s, "b.txt");
       },
       "Local: " + home, "📁 .."},
      {"a filtered local folder, the filter kept",
       [&](AppState& s) {
         to_docs(s);
         loop_.press(s, std::string(kF4) + "a" + keys::Enter);
         select(s, "ab.txt");
       },
       "Local: " + home + " 🔍 a ", "📁 .."},
      {"the root entered, to the drives",
       [&](AppState& s) {
         s.enter_local_folder("/");
         s.left_panel.selected = 1;
       },
       "Windows Drives", "📁 .."},
      {"the drive list, to the mode choice",
       [&](AppState& s) {
         s.enter_local_folder("/");
         loop_.press(s, keys::Enter);
         select(s, "/: Drive");
       },
       "Select Mode", "📁 Local Filesystem"},
      {"the profile list, to the mode choice",
       [&](AppState& s) {
         open_rows(s, {"S3 Storage"});
         select(s, "dev");
       },
       "Select Mode", "📁 Local Filesystem"},
      {"a bucket list, to the profiles",
       [&](AppState& s) {
         open_rows(s, {"S3 Storage", "dev"});
         select(s, "logs");
       },
       "AWS Profiles", "👤 .."},
  };
  for (const UpCase& c : cases) check_goes_up(c);
}

// The mode choice and a root the program started in have no ".." row; the focused queue takes
// Backspace for nothing. Each screen stays as it was drawn.
TEST_F(ParentKey, BackspaceWithoutAParentRowOrInTheQueueChangesNothing) {
  struct Still {
    std::string name;
    std::function<void(AppState&)> reach;
    std::string shown;  // a text the screen holds before and after
  };
  const Still cases[] = {
      {"the mode choice", [](AppState&) {}, "Select Mode"},
      {"the root the program started in",
       [](AppState& s) {
         ASSERT_EQ(std::get<location::Local>(s.right_panel.location).path, "/");
         ASSERT_NE(rows(s.right_panel).front(), "..");
         s.active_panel = 1;
       },
       "Local: /"},
      {"the focused queue over a local folder",
       [&](AppState& s) {
         to_docs(s);
         select(s, "b.txt");
         s.file_operations.push_back(QueuedOperation{});
         loop_.press(s, "q");
         ASSERT_TRUE(s.queue_focused);
       },
       "Local: " + (home_ / "docs").string()},
  };
  for (const Still& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chdir("/"), 0);  // the right panel starts on the root
    AppState s = make_state();
    c.reach(s);
    const Screen before = shot(s);
    ASSERT_TRUE(before.contains(c.shown));
    loop_.press(s, kBackspace);
    EXPECT_TRUE(s.error_message.empty()) << s.error_message;
    expect_same_screen(shot(s), before);
  }
}

TEST_F(ParentKey, BackspaceInTheFilterPromptTakesBackACharacter) {
  AppState s = make_state();
  to_docs(s);
  loop_.press(s, std::string(kF4) + "abc" + kBackspace);
  const Screen prompt = shot(s);
  auto title = prompt.find("Filter (use * as wildcard");
  ASSERT_TRUE(title.has_value());
  EXPECT_NE(prompt.row(*title + 1).find("│ab "), std::string::npos) << prompt.row(*title + 1);
  EXPECT_EQ(prompt.row(*title + 1).find("abc"), std::string::npos);

  loop_.press(s, keys::Enter);
  const Screen filtered = shot(s);
  EXPECT_TRUE(filtered.row(3).starts_with("┌Local: " + (home_ / "docs").string() + " 🔍 ab "))
      << filtered.row(3);
  EXPECT_TRUE(filtered.contains("📄 ab.txt"));
  EXPECT_FALSE(filtered.contains("📄 a.txt"));
}

// The forms edit their text with Backspace; the bucket form's footer names F7 and F8 for the
// role rows, which they add and remove, while "+" and "-" are typed into the role like any
// other character.
TEST_F(ParentKey, BackspaceAndRoleKeysInTheForms) {
  AppState s = make_state();
  open_rows(s, {"S3 Storage", "dev"});
  in_form(s, std::string(keys::F7) + "lakes" + kBackspace);
  Screen form = shot(s);
  ASSERT_TRUE(form.contains("Bucket Configuration for Profile: dev"));
  EXPECT_TRUE(form.contains("│Bucket Name: lake "));
  auto footer = form.find("Esc: Cancel");
  ASSERT_TRUE(footer.has_value());
  EXPECT_EQ(form.row(*footer),
            boxed(centered("↑/↓: Navigate | Type: Edit | Space: Toggle Path Style | F7: Add role | "
                           "F8: Remove role | Enter: Save/Cancel | Esc: Cancel",
                           kWidth - 2),
                  kWidth));

  std::string to_role;
  for (int i = 0; i < 6; ++i) to_role += kDown;
  in_form(s, to_role + "arn+1-" + kBackspace);
  form = shot(s);
  EXPECT_TRUE(form.contains("│[1] arn+1 "));
  EXPECT_FALSE(form.contains("[2]"));
  in_form(s, keys::F7);
  EXPECT_TRUE(shot(s).contains("│[2] "));
  in_form(s, kF8);
  EXPECT_FALSE(shot(s).contains("[2]"));
  EXPECT_TRUE(shot(s).contains("│[1] arn+1 "));

  loop_.press(s, "\x1b");  // Esc leaves the form unsaved
  ASSERT_TRUE(shot(s).contains("Buckets for: dev"));
  select(s, "..");
  loop_.press(s, keys::Enter);
  select(s, "dev");
  in_form(s, std::string(kF3) + "Dev!" + kBackspace);
  form = shot(s);
  ASSERT_TRUE(form.contains("Profile Configuration: dev"));
  EXPECT_TRUE(form.contains("│Description: Dev "));
}

class S3ParentKey : public ParentKeyTest<GatewayAppFixture> {
 protected:
  void SetUp() override {
    ParentKeyTest<GatewayAppFixture>::SetUp();
    bucket_ = make_bucket("up");
    std::string script =
        "for k in ['top.txt', 'photos/a.jpg', 'photos/2024/b.jpg']:\n"
        "    s3.put_object(Bucket=" +
        py_str(bucket_) + ", Key=k, Body=b'x')\n";
    boto3_ok(script);
    configure_gateway_buckets({bucket_});
  }

  std::string bucket_;
};

TEST_F(S3ParentKey, BackspaceGoesUpAPrefixAndFromTheBucketsRootToTheBucketList) {
  const UpCase cases[] = {
      {"a prefix two levels down",
       [&](AppState& s) {
         open_rows(s, {"S3 Storage", "default", bucket_, "photos", "2024"});
         select(s, "b.jpg");
       },
       "S3: " + bucket_ + "/photos/", "📁 .."},
      {"a prefix one level down",
       [&](AppState& s) {
         open_rows(s, {"S3 Storage", "default", bucket_, "photos"});
         select(s, "a.jpg");
       },
       "S3: " + bucket_ + "/", "📁 .."},
      {"the bucket's root",
       [&](AppState& s) {
         open_rows(s, {"S3 Storage", "default", bucket_});
         select(s, "top.txt");
       },
       "Buckets for: default", "📁 .."},
  };
  for (const UpCase& c : cases) check_goes_up(c);

  // Up from the root, the panel lets its connection go as Enter on ".." does.
  AppState s = make_state();
  open_rows(s, {"S3 Storage", "default", bucket_});
  ASSERT_NE(s.left_panel.connection, nullptr);
  loop_.press(s, kBackspace);
  EXPECT_EQ(s.left_panel.connection, nullptr);
}

}  // namespace
}  // namespace kel::testing
