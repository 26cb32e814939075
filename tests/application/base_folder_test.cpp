// An S3 panel at a base folder that ends inside the names below it ("in" before "inin.txt"),
// driven by keys on the gateway and judged by the drawn screen: each row shows its key with the
// base folder cut once, and the sort, the filter, the view, F5, F6, F8, a folder and ".." all
// reach the row's own object.
#include <chrono>
#include <thread>

#include "tests/application/dir_copy_fixture.hpp"
#include "tests/ui/screen.hpp"

namespace kel::testing {
namespace {

constexpr std::uint16_t kWidth = 160;
constexpr std::uint16_t kHeight = 40;

// The left panel's rows as drawn, each its icon and name, down to its first empty row.
std::vector<std::string> left_rows(const Screen& screen) {
  const std::string border = "│";
  std::vector<std::string> shown;
  for (std::uint16_t y = 4; y + 2 < kHeight; ++y) {
    const std::string row = screen.row(y);
    if (!row.starts_with(border)) break;
    // The name part ends where the blanks before the size column begin.
    std::string name = row.substr(border.size());
    name = name.substr(0, name.find("  "));
    if (name.empty()) break;
    shown.push_back(name);
  }
  return shown;
}

class BaseFolder : public DirCopyTest<GatewayAppFixture> {
 protected:
  void SetUp() override {
    DirCopyTest<GatewayAppFixture>::SetUp();
    bucket_ = make_bucket("basein");
    boto3_ok(
        "for k, body in [('inin.txt', b'the inin object\\n'), ('inner.txt', b'inner\\n'),\n"
        "                ('inbox/inin.txt', b'in the box\\n')]:\n"
        "    s3.put_object(Bucket=" +
        py_str(bucket_) + ", Key=k, Body=body)\n");
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket_ +
                             R"(","region":"us-east-1","endpoint_url":")" +
                             s3_server().s3_endpoint +
                             R"(","path_style":true,"base_prefix":"in"}]}]})");
  }

  // Runs passes of the listing step until the pending listing has been taken in.
  static void settle(AppState& s) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
      if (s.poll_s3_listing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(s.pending_listing) << "listing did not finish";
  }

  // The keys through the event loop, then the listing they started.
  void press_keys(AppState& s, const std::string& bytes) {
    loop_.press(s, bytes);
    settle(s);
  }

  std::string keys_in_bucket() {
    return boto3_ok("print(' '.join(sorted(o['Key'] for o in s3.list_objects_v2(Bucket=" +
                    py_str(bucket_) + ").get('Contents', []))))");
  }

  std::string bucket_;
};

TEST_F(BaseFolder, AKeyIsShownWithTheBaseFolderCutOnceAndEveryKeyReachesItsObject) {
  AppState s = make_state();
  show_local(s.right_panel, other_);
  for (const char* row : {"S3 Storage", "default"}) {
    select(s, row);
    press_keys(s, keys::Enter);
  }
  select(s, bucket_);
  press_keys(s, keys::Enter);
  ASSERT_TRUE(s.error_message.empty()) << s.error_message;
  Screen screen = render(s, kWidth, kHeight);
  ASSERT_TRUE(screen.row(3).starts_with("┌S3: " + bucket_ + "/in─")) << screen.row(3);
  EXPECT_EQ(left_rows(screen),
            (std::vector<std::string>{"📁 ..", "📁 box", "📄 in.txt", "📄 ner.txt"}));

  // Name Z→A orders the rows by the names shown.
  press_keys(s, std::string(keys::F2) + keys::Down + keys::Enter);
  EXPECT_EQ(left_rows(render(s, kWidth, kHeight)),
            (std::vector<std::string>{"📁 ..", "📄 ner.txt", "📄 in.txt", "📁 box"}));

  // The filter keeps the rows whose shown names begin with what is typed.
  press_keys(s, std::string(keys::F4) + "in" + keys::Enter);
  screen = render(s, kWidth, kHeight);
  ASSERT_TRUE(screen.row(3).starts_with("┌S3: " + bucket_ + "/in 🔍 in ")) << screen.row(3);
  EXPECT_EQ(left_rows(screen), (std::vector<std::string>{"📁 ..", "📄 in.txt"}));

  // The view shows the row's own object.
  select(s, "in.txt");
  press_keys(s, keys::F3);
  ASSERT_EQ(s.mode, AppMode::TextPreview) << s.error_message;
  EXPECT_TRUE(render(s, kWidth, kHeight).contains("the inin object"));
  press_keys(s, keys::Esc);
  ASSERT_EQ(s.mode, AppMode::Normal);

  // F5 downloads it under the name shown.
  press_keys(s, keys::F5);
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 1u) << s.error_message;
  EXPECT_EQ(read_tree(other_),
            (std::map<std::string, std::string>{{"in.txt", "the inin object\n"}}));

  // F6 offers the row's key; the renamed object is listed again with the base folder cut once.
  press_keys(s, keys::Esc);
  select(s, "in.txt");
  loop_.press(s, keys::F6);
  ASSERT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.text, "inin.txt");
  press_keys(s, std::string(keys::End) + keys::Backspace + keys::Backspace + keys::Backspace +
                    "md" + keys::Enter);
  EXPECT_EQ(s.success_message, "File renamed successfully") << s.error_message;
  EXPECT_EQ(keys_in_bucket(), "inbox/inin.txt inin.md inner.txt\n");
  press_keys(s, keys::Esc);
  EXPECT_EQ(left_rows(render(s, kWidth, kHeight)), (std::vector<std::string>{"📁 ..", "📄 in.md"}));

  // F8 deletes the row's own object.
  select(s, "in.md");
  press_keys(s, std::string(keys::F8) + keys::Enter);
  EXPECT_EQ(s.success_message, "Deleted: in.md") << s.error_message;
  EXPECT_EQ(keys_in_bucket(), "inbox/inin.txt inner.txt\n");
  press_keys(s, keys::Esc);

  // A folder below the base folder is cut by its own prefix, and ".." leads back to the base.
  press_keys(s, std::string(keys::F4) + keys::Enter);
  select(s, "box");
  press_keys(s, keys::Enter);
  screen = render(s, kWidth, kHeight);
  ASSERT_TRUE(screen.row(3).starts_with("┌S3: " + bucket_ + "/inbox/─")) << screen.row(3);
  EXPECT_EQ(left_rows(screen), (std::vector<std::string>{"📁 ..", "📄 inin.txt"}));
  select(s, "..");
  press_keys(s, keys::Enter);
  screen = render(s, kWidth, kHeight);
  ASSERT_TRUE(screen.row(3).starts_with("┌S3: " + bucket_ + "/in─")) << screen.row(3);
  EXPECT_EQ(left_rows(screen), (std::vector<std::string>{"📁 ..", "📄 ner.txt", "📁 box"}));
}

}  // namespace
}  // namespace kel::testing
