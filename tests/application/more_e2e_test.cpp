// kel itself in tmux where the gateway cannot set the scene: a picture whose body a fake server
// holds back, a picture load stuck in a held role renewal, a listing answered with an endless
// error document, the metadata editor across a window resize, the drive rows of a private mount
// table, a file name that would reorder the screen, and Backspace up from the starting folder.
// Every step waits for the screen, a file or the server's state, never for time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "aws/http.hpp"
#include "tests/app/held_s3_server.hpp"
#include "tests/application/e2e_files.hpp"
#include "tests/application/tmux_session.hpp"
#include "tests/aws/fake_http_server.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// A bucket "pictures" on the held server holding "big.png" (its body held back without end)
// and "small.txt"; the body is never a whole picture, so nothing could ever show it.
std::map<std::string, HeldS3Server::Object> pictures() {
  return {{"big.png", {.body = std::string(1 << 20, 'p'), .declared_size = -1, .held = true}},
          {"small.txt", {.body = "s", .declared_size = -1, .held = false}}};
}

class MoreEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    work_ = tmp_.path() / "work";
    spit(home_ / ".aws" / "credentials", "[default]\n", 0600);
    fs::create_directories(work_);
  }

  void configure_bucket(const std::string& endpoint) {
    spit(home_ / ".config" / "kel" / "config.json",
         R"({"profiles":[{"name":"default","buckets":[{"name":"pictures","region":"us-east-1",)"
         R"("path_style":true,"endpoint_url":")" +
             endpoint + R"("}]}]})",
         0600);
  }

  // A script that runs `command` (kel by default) in `dir` and records how it ended and the
  // terminal's settings before and after.
  std::string launcher(const std::string& command = "'" + std::string(KEL_BINARY) + "'",
                       const fs::path& dir = {}) {
    const fs::path& t = tmp_.path();
    std::string script =
        "#!/bin/sh\nexport HOME=" + quoted(home_) +
        " XDG_CONFIG_HOME=" + quoted(home_ / ".config") +
        "\nexport AWS_ACCESS_KEY_ID=AKIDEXAMPLE AWS_SECRET_ACCESS_KEY=secret"
        " AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true TERM=xterm-256color TZ=UTC\n"
        "cd " +
        quoted(dir.empty() ? work_ : dir) + "\nstty -a > " + quoted(t / "stty.before") + "\n" +
        command + "\necho $? > " + quoted(t / "status.tmp") + "\nstty -a > " +
        quoted(t / "stty.after") + "\nmv " + quoted(t / "status.tmp") + " " + quoted(t / "status") +
        "\nsleep 60\n";
    spit(t / "run.sh", script, 0700);
    return "exec " + quoted(t / "run.sh");
  }

  bool ended() { return fs::exists(tmp_.path() / "status"); }
  std::string status() { return slurp(tmp_.path() / "status"); }

  // From the start screen to Enter on the bucket in the left panel.
  static void enter_bucket(TmuxSession& t) {
    ASSERT_TRUE(t.wait_for("S3 Storage"));
    t.keys({"Down", "Enter"});
    ASSERT_TRUE(t.wait_for("default"));
    t.keys({"Down", "Enter"});
    ASSERT_TRUE(t.wait_for("pictures"));
    t.keys({"Down", "Enter"});
  }
  // Into the bucket, up to its listing.
  static void open_bucket(TmuxSession& t) {
    ASSERT_NO_FATAL_FAILURE(enter_bucket(t));
    ASSERT_TRUE(t.wait_for("small.txt"));
  }

  TempDir tmp_;
  fs::path home_, work_;
};

// Function keys reach the bar in every mode, so F10 quits from the picture window itself; q
// there only closes the window, the load going on behind the panels, and a second q quits.
// Neither way may wait for the load.
class QuitDuringAPictureLoad : public MoreEndToEnd,
                               public ::testing::WithParamInterface<std::string> {};

TEST_P(QuitDuringAPictureLoad, EndsKelWhileTheServerStillHoldsTheBody) {
  HeldS3Server server(pictures());
  configure_bucket(server.endpoint());
  TmuxSession t(launcher(), 120, 36);
  open_bucket(t);
  ASSERT_TRUE(t.wait_for("big.png"));
  t.keys({"Down", "F3"});
  ASSERT_TRUE(t.wait_for("Loading image..."));
  ASSERT_TRUE(server.wait_until_half_sent("big.png"));

  if (GetParam() == "q") {
    t.keys({"q"});
    ASSERT_TRUE(t.wait_gone("Loading image..."));
    ASSERT_TRUE(t.wait_for("small.txt")) << (ended() ? "kel ended: " + status() : "kel runs");
    EXPECT_FALSE(ended());
  }
  t.keys({GetParam()});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  // The body was never let go, and its one request was still open when kel ended: kel's exit
  // is what closed it.
  EXPECT_EQ(server.gets("big.png"), 1);
  EXPECT_TRUE(server.wait_until_abandoned("big.png"));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitDuringAPictureLoad, ::testing::Values("F10", "q"));

// The bucket's profile takes its credentials from a source_profile role. The STS endpoint
// answers the listing's AssumeRole with credentials due for renewal, then takes the renewal
// that the picture's first request asks for and never answers it: the load waits in a
// credential look-up that no stop reaches, three tries of up to about a minute each. F10 ends
// kel within its wait for the background work all the same.
TEST_F(MoreEndToEnd, F10EndsKelWhileAPictureLoadWaitsOnAHeldRoleRenewal) {
  HeldS3Server server(pictures());
  // Within the renewal margin: every later request asks for the credentials again.
  FakeHttpServer sts(
      {FakeStep::answer(assume_role_answer(std::chrono::minutes(2))), FakeStep::hang()});
  configure_bucket(server.endpoint());
  spit(home_ / ".aws" / "credentials",
       "[default]\n[source]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n",
       0600);
  spit(home_ / ".aws" / "config",
       "[default]\nrole_arn = arn:aws:iam::123456789012:role/held\nsource_profile = source\n",
       0600);
  const std::string kel =
      "unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_CONFIG_FILE\n"
      "export AWS_ENDPOINT_URL_STS=" +
      sts.endpoint() + "\n'" + std::string(KEL_BINARY) + "'";
  TmuxSession t(launcher(kel), 120, 36);
  open_bucket(t);
  ASSERT_TRUE(t.wait_for("big.png"));
  ASSERT_EQ(sts.requests().size(), 1u);
  t.keys({"Down", "F3"});
  ASSERT_TRUE(t.wait_for("Loading image..."));
  ASSERT_TRUE(eventually([&] { return sts.requests().size() == 2; })) << t.screen();

  // kel gives what it stops 5 s: 20 s from the key leaves room for a busy machine, and a quit
  // that waits on far more than kel's own bound (30 s, say) fails.
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(20)))
      << "kel still runs 20 s after F10: " << t.screen();
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  // The load never got as far as the object.
  EXPECT_EQ(server.gets("big.png"), 0);
  EXPECT_EQ(sts.requests().size(), 2u);
}

// A server that answers the bucket's listing with a 403 whose error document runs to 300 MiB:
// kel says the listing failed and stays where it was, having read no more of the answer than it
// would keep, and asks only once.
TEST_F(MoreEndToEnd, AListingAnsweredWithAHugeErrorDocumentFailsUnread) {
  constexpr std::uint64_t kHuge = 300ull << 20;
  FakeHttpServer server({FakeStep::generated(
      403, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>",
            'm', "</Message></Error>", kHuge, true})});
  configure_bucket(server.endpoint());
  TmuxSession t(launcher(), 120, 36);
  ASSERT_NO_FATAL_FAILURE(enter_bucket(t));
  EXPECT_TRUE(t.wait_for("Failed to list objects in bucket 'pictures': response error",
                         std::chrono::seconds(120)));
  ASSERT_TRUE(server.wait_until_ended(1));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_LE(server.generated_bytes_sent(), aws::http::kMaxCollectedBody + unread_bytes_bound());

  t.keys({"Enter", "F10"});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  EXPECT_EQ(status(), "0\n");
}

// A frame's top edge as drawn at `width` columns: the title box spans the whole window.
std::string top_edge(int width) {
  std::string line = "┌";
  for (int i = 0; i < width - 2; ++i) line += "─";
  return line + "┐";
}

std::string first_line(const std::string& screen) {
  return screen.substr(0, screen.find('\n'));
}

TEST_F(MoreEndToEnd, TheMetadataEditorRedrawsAtTheNewWindowSize) {
  HeldS3Server server(pictures());
  configure_bucket(server.endpoint());
  TmuxSession t(launcher(), 120, 36);
  open_bucket(t);
  t.keys({"Down", "Down", "F9"});
  ASSERT_TRUE(t.wait_for("Meta Edit"));
  t.keys({"F3"});
  ASSERT_TRUE(t.wait_for("S3 Metadata Editor"));
  ASSERT_TRUE(t.wait_for("F2 Save All"));
  ASSERT_TRUE(eventually([&] { return first_line(t.screen()) == top_edge(120); })) << t.screen();

  // Narrower cuts the old frame's right corner off, wider leaves it short: only a redraw at
  // the new size puts a corner in the last column.
  for (auto [width, height] : {std::pair{90, 30}, std::pair{140, 40}}) {
    t.resize(width, height);
    EXPECT_TRUE(eventually([&] { return first_line(t.screen()) == top_edge(width); }))
        << width << "x" << height << ":\n"
        << t.screen();
    EXPECT_TRUE(t.wait_for("S3 Metadata Editor"));
    EXPECT_TRUE(t.wait_for("F2 Save All"));
  }
  t.keys({"Escape"});
  ASSERT_TRUE(t.wait_gone("S3 Metadata Editor"));
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  EXPECT_EQ(status(), "0\n");
}

// A file bind-mounted over a file and a folder over a folder, in a mount namespace of kel's
// own: the drive list offers the folder and leaves the file out.
TEST_F(MoreEndToEnd, DriveRowsListOnlyFolderMountPoints) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  if (run_process({"unshare", "-m", "true"}).status != 0) {
    GTEST_SKIP() << "unshare -m does not work here";
  }
  // Real mounts only count when their source is a device: the temporary folder must be on one.
  const fs::path m = tmp_.path() / "m";
  fs::create_directories(m / "dir-source");
  fs::create_directories(m / "dir-mount");
  spit(m / "dir-source" / "inside.txt", "i");
  spit(m / "file-source", "f");
  spit(m / "file-mount", "");
  const std::string setup = "mount --bind " + quoted(m / "file-source") + " " +
                            quoted(m / "file-mount") + " && mount --bind " +
                            quoted(m / "dir-source") + " " + quoted(m / "dir-mount") +
                            " && cat /proc/self/mounts > " + quoted(tmp_.path() / "mounts") +
                            " && exec '" + std::string(KEL_BINARY) + "'";
  spit(tmp_.path() / "inner.sh", "#!/bin/sh\n" + setup + "\n", 0700);
  TmuxSession t(launcher("unshare -m --propagation private " + quoted(tmp_.path() / "inner.sh"), m),
                220, 40);
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp_.path() / "mounts"); })) << t.screen();
  ASSERT_TRUE(t.wait_for("Local Filesystem"));

  // Inside the namespace both mounts are there, each from a device.
  const std::string mounts = slurp(tmp_.path() / "mounts");
  for (const fs::path& target : {m / "file-mount", m / "dir-mount"}) {
    std::istringstream lines(mounts);
    std::string line, source, point;
    bool found = false;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      if (fields >> source >> point && point == target.string()) {
        found = true;
        if (source.rfind("/dev/", 0) != 0) {
          GTEST_SKIP() << target << " is mounted from " << source << ", not from a device";
        }
      }
    }
    ASSERT_TRUE(found) << target << " not in:\n" << mounts;
  }

  // The right panel starts in m; one ".." after the other leads up to "/", whose ".." row
  // (there since the panel was led there) opens the drive list.
  t.keys({"Tab", "Home"});
  for (const auto& part : m.relative_path()) {
    (void)part;
    t.keys({"Enter"});
  }
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("💾 " + (m / "dir-mount").string())) << mounts;
  EXPECT_TRUE(t.wait_for("💾 /"));
  EXPECT_EQ(t.screen().find((m / "file-mount").string()), std::string::npos) << t.screen();

  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

// A right-to-left override in a file name reaches the terminal as U+FFFD: a terminal that
// applied it would show "evil\u202Etxt.exe" as "evilexe.txt". The file itself keeps its name.
TEST_F(MoreEndToEnd, ABidirectionalOverrideInAFileNameIsNotSentToTheTerminal) {
  const std::string name = "evil\u202Etxt.exe";
  spit(work_ / name, "MZ");
  spit(work_ / "plain.txt", "p");
  TmuxSession t(launcher(), 120, 36);
  ASSERT_TRUE(t.wait_for("plain.txt"));
  ASSERT_TRUE(t.wait_for("evil\uFFFDtxt.exe")) << t.screen();
  EXPECT_EQ(t.screen().find("\u202E"), std::string::npos) << t.screen();
  EXPECT_TRUE(fs::exists(work_ / name));
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  EXPECT_EQ(status(), "0\n");
}

// Backspace in the folder kel started in shows the folder above it.
TEST_F(MoreEndToEnd, BackspaceInALocalFolderShowsItsParent) {
  spit(work_ / "inner" / "inner.txt", "i");
  spit(work_ / "outer.txt", "o");
  TmuxSession t(launcher("'" + std::string(KEL_BINARY) + "'", work_ / "inner"), 120, 36);
  ASSERT_TRUE(t.wait_for("inner.txt"));
  t.keys({"Tab", "BSpace"});
  ASSERT_TRUE(t.wait_for("outer.txt")) << t.screen();
  EXPECT_TRUE(t.wait_gone("inner.txt")) << t.screen();
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); })) << t.screen();
  EXPECT_EQ(status(), "0\n");
}

}  // namespace
}  // namespace kel::testing
