// Two kel instances in tmux on one config.json, saving in turn through the bucket form, the
// Delete key, F8 "Del Conf" and the profile form: each save is made on what the other wrote, so
// no record is lost, and a save over a file that no longer reads is refused and writes nothing;
// and starts stopped by the configuration folder or a file in it, each naming what stopped it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/application/e2e_files.hpp"
#include "tests/application/tmux_session.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class ConfigEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(home_ / ".aws" / "credentials", "[default]\n", 0600);
    fs::create_directories(home_ / "work");
  }

  fs::path config_file() const { return home_ / ".config" / "kel" / "config.json"; }

  // A script that runs kel as `name` with the shared home folder, and records how it ended;
  // `before` are shell lines run first. With `keep_errors` what kel writes to stderr goes to
  // "<name>.err". With `as_user` kel runs as that user and group, with no other groups.
  std::string launcher(const std::string& name, const std::string& before = "",
                       bool keep_errors = false, std::optional<uid_t> as_user = std::nullopt) {
    const fs::path status = tmp_.path() / (name + ".status");
    const std::string errors =
        keep_errors ? " 2>'" + (tmp_.path() / (name + ".err")).string() + "'" : "";
    const std::string script =
        "#!/bin/sh\nexport HOME='" + home_.string() + "' XDG_CONFIG_HOME='" +
        (home_ / ".config").string() +
        "' AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true TERM=xterm-256color\n" +
        before + "cd '" + (home_ / "work").string() + "'\n" + user_switch(as_user) + "'" + binary_ +
        "'" + errors + "\necho $? > '" + status.string() + ".tmp'\nmv '" + status.string() +
        ".tmp' '" + status.string() + "'\nsleep 60\n";
    spit(tmp_.path() / (name + ".sh"), script, 0700);
    return "exec '" + (tmp_.path() / (name + ".sh")).string() + "'";
  }

  // What the launcher starts: kel, or kel whose end and whose saves' wait for the lock last an
  // hour (see tests/application/CMakeLists.txt).
  std::string binary_ = KEL_BINARY;

  static std::string user_switch(std::optional<uid_t> user) {
    if (!user) return "";
    const std::string id = std::to_string(*user);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
  }

  void quit(TmuxSession& t, const std::string& name) {
    t.keys({"F10"});
    const fs::path status = tmp_.path() / (name + ".status");
    ASSERT_TRUE(eventually([&] { return fs::exists(status); })) << t.screen();
    EXPECT_EQ(slurp(status), "0\n");
  }

  // From the start screen to the bucket list of "default", which shows `row`.
  static void open_bucket_list(TmuxSession& t, const std::string& row) {
    ASSERT_TRUE(t.wait_for("S3 Storage"));
    t.keys({"Down", "Enter"});
    ASSERT_TRUE(t.wait_for("default"));
    t.keys({"Down", "Enter"});
    ASSERT_TRUE(t.wait_for("Buckets for: default"));
    ASSERT_TRUE(t.wait_for(row));
  }

  // F7, the name typed, Save: the form closes on `message`, which Esc then dismisses.
  static void add_bucket(TmuxSession& t, const std::string& name, const std::string& message) {
    t.keys({"F7"});
    ASSERT_TRUE(t.wait_for("Bucket Configuration for Profile: default"));
    t.type(name);
    // Past the base folder, description, region, endpoint, path-style box and role row.
    t.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(t.wait_for(message));
  }
  static void dismiss(TmuxSession& t, const std::string& message) {
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_gone(message));
  }

  // The bucket names of the profile "default" in config.json, in file order.
  std::string saved_buckets() {
    const std::string text = slurp(config_file());
    std::string names;
    for (std::size_t at = text.find("\"name\": \""); at != std::string::npos;
         at = text.find("\"name\": \"", at + 1)) {
      const std::size_t start = at + 9;
      const std::string name = text.substr(start, text.find('"', start) - start);
      if (name != "default") names += (names.empty() ? "" : " ") + name;
    }
    return names;
  }

  TempDir tmp_;
  fs::path home_ = tmp_.path() / "home";
};

TEST_F(ConfigEndToEnd, TwoInstancesSavingInTurnKeepEachOthersRecords) {
  spit(config_file(),
       R"({"profiles":[{"name":"default","buckets":[{"name":"first","region":"eu-west-1"}]}]})",
       0600);
  TmuxSession a(launcher("a"), 120, 40);
  TmuxSession b(launcher("b"), 120, 40);
  ASSERT_NO_FATAL_FAILURE(open_bucket_list(a, "first"));
  ASSERT_NO_FATAL_FAILURE(open_bucket_list(b, "first"));

  ASSERT_NO_FATAL_FAILURE(add_bucket(a, "from-a", "Bucket configuration saved!"));
  ASSERT_NO_FATAL_FAILURE(dismiss(a, "Bucket configuration saved!"));
  ASSERT_NO_FATAL_FAILURE(add_bucket(b, "from-b", "Bucket configuration saved!"));
  EXPECT_EQ(saved_buckets(), "first from-a from-b");
  // B's list shows what it saved onto: A's record too.
  EXPECT_TRUE(b.wait_for("from-a"));
  ASSERT_NO_FATAL_FAILURE(dismiss(b, "Bucket configuration saved!"));

  // A, whose list never showed "from-b", deletes "first" with the Delete key.
  a.keys({"Home", "Down", "DC"});
  ASSERT_TRUE(a.wait_for("Bucket 'first' deleted!"));
  EXPECT_EQ(saved_buckets(), "from-a from-b");
  EXPECT_TRUE(a.wait_for("from-b"));
  ASSERT_NO_FATAL_FAILURE(dismiss(a, "Bucket 'first' deleted!"));

  // B, whose list still shows "first", deletes "from-a" with F8 and its confirmation.
  b.keys({"Home", "Down", "Down", "F8"});
  ASSERT_TRUE(b.wait_for("Delete Confirmation"));
  b.keys({"Enter"});
  ASSERT_TRUE(b.wait_for("Bucket 'from-a' deleted!"));
  EXPECT_EQ(saved_buckets(), "from-b");
  EXPECT_TRUE(b.wait_gone("first"));

  // A describes the profile; the bucket B kept stays.
  a.keys({"BSpace"});
  ASSERT_TRUE(a.wait_for("AWS Profiles"));
  a.keys({"Home", "Down", "F3"});
  ASSERT_TRUE(a.wait_for("Profile Configuration: default"));
  a.type("shared");
  a.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(a.wait_for("Profile configuration saved!"));
  EXPECT_TRUE(a.wait_for("default (shared)"));
  EXPECT_EQ(saved_buckets(), "from-b");
  EXPECT_NE(slurp(config_file()).find("\"description\": \"shared\""), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(dismiss(a, "Profile configuration saved!"));
  ASSERT_NO_FATAL_FAILURE(dismiss(b, "Bucket 'from-a' deleted!"));
  quit(a, "a");
  quit(b, "b");
}

TEST_F(ConfigEndToEnd, ASaveOverAFileThatNoLongerReadsIsRefusedAndWritesNothing) {
  spit(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":"first"}]}]})", 0600);
  // Wide enough for the message box to show the whole first line, with the file's path.
  TmuxSession t(launcher("k"), 200, 40);
  ASSERT_NO_FATAL_FAILURE(open_bucket_list(t, "first"));
  const std::string broken = R"({"profiles": [{"name": "default", "buckets": [)";
  spit(config_file(), broken, 0600);

  ASSERT_NO_FATAL_FAILURE(add_bucket(t, "lost",
                                     "Configuration not saved: '" + config_file().string() +
                                         "' cannot be read as a configuration"));
  EXPECT_TRUE(t.wait_for("config.json is not valid JSON"));
  EXPECT_EQ(slurp(config_file()), broken);
  // Nothing beside it but the lock file of the saves.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(config_file().parent_path())) {
    beside.push_back(e.path().filename().string());
  }
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"config.json", "config.json.lock"}));
  // The form stays open with its text, for a save once the file is mended.
  ASSERT_NO_FATAL_FAILURE(dismiss(t, "Configuration not saved"));
  EXPECT_TRUE(t.wait_for("Bucket Configuration for Profile: default"));
  spit(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":"mended"}]}]})", 0600);
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("Bucket configuration saved!"));
  EXPECT_EQ(saved_buckets(), "mended lost");
  EXPECT_TRUE(t.wait_for("mended"));
  ASSERT_NO_FATAL_FAILURE(dismiss(t, "Bucket configuration saved!"));
  quit(t, "k");
}

// The process other than this one that has `file` open, or 0.
pid_t process_with_open(const fs::path& file) {
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == std::to_string(::getpid())) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
      if (fs::read_symlink(fd.path(), ec) == file) return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// A termination signal while a save waits on the lock another program holds, with the screen
// held: kel ends by the signal, and the save writes nothing. The wait for the lock and kel's
// grace last an hour here, so it is the signal that cuts the wait.
TEST_F(ConfigEndToEnd, ASignalWhileASaveWaitsOnAHeldLockEndsKel) {
  binary_ = KEL_LONG_WAITS_BINARY;
  const std::string before =
      R"({"profiles":[{"name":"default","buckets":[{"name":"first","region":"eu-west-1"}]}]})";
  spit(config_file(), before, 0600);
  const fs::path lock = config_file().string() + ".lock";
  spit(lock, "", 0600);
  const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  TmuxSession t(launcher("k"), 120, 40);
  ASSERT_NO_FATAL_FAILURE(open_bucket_list(t, "first"));
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Bucket Configuration for Profile: default"));
  t.type("waiting");
  t.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  // The save has the lock file open while it waits for the lock.
  pid_t kel = 0;
  ASSERT_TRUE(eventually([&] { return (kel = process_with_open(lock)) > 0; })) << t.screen();
  ASSERT_EQ(::kill(kel, SIGTERM), 0);
  const fs::path status = tmp_.path() / "k.status";
  ASSERT_TRUE(eventually([&] { return fs::exists(status); })) << t.screen();
  EXPECT_EQ(slurp(status), "143\n");
  EXPECT_EQ(slurp(config_file()), before);
  ::close(held);
}

// A start that cannot make or read the configuration folder, or is stopped by a file that is
// not UTF-8, ends before the screen opens with an error that names the folder or the file.
TEST_F(ConfigEndToEnd, AStartStoppedByTheConfigurationNamesTheFolderOrTheFile) {
  const fs::path not_a_folder = tmp_.path() / "not-a-folder";
  const fs::path credentials = home_ / ".aws" / "credentials";
  struct Case {
    const char* name;
    bool needs_permissions;  // root writes into any folder: kel runs as another user
    std::function<void()> make, undo;
    std::string before;  // shell lines before kel starts
    std::string error;   // all kel writes to stderr
  };
  const Case cases[] = {
      {"xdg", false, [&] { spit(not_a_folder, "x"); }, [] {},
       "export XDG_CONFIG_HOME='" + not_a_folder.string() + "'\n",
       "Error: Cannot create configuration folder '" + (not_a_folder / "kel").string() +
           "': Not a directory (os error 20)\n"},
      {"readonlyhome", true,
       [&] { fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec); },
       [&] { fs::permissions(home_, fs::perms::owner_all); }, "unset XDG_CONFIG_HOME\n",
       "Error: Cannot create configuration folder '" + (home_ / ".config" / "kel").string() +
           "': Permission denied (os error 13)\n"},
      {"credentials", false, [&] { spit(credentials, "[default]\n[caf\xe9]\n", 0600); },
       [&] { spit(credentials, "[default]\n", 0600); }, "",
       "Error: Failed to read AWS credentials file\n\nCaused by:\n    Cannot read '" +
           credentials.string() + "': stream did not contain valid UTF-8\n"},
      {"configjson", false,
       [&] { spit(config_file(), "{\"profiles\":[{\"name\":\"caf\xe9\",\"buckets\":[]}]}", 0600); },
       [&] { fs::remove(config_file()); }, "",
       "Error: Cannot read configuration file '" + config_file().string() +
           "': stream did not contain valid UTF-8\n"},
  };
  std::optional<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<uid_t> user;
    if (c.needs_permissions && ::geteuid() == 0) {
      auto spare = spare_user_id();
      if (!spare) {
        not_run = std::string(c.name) + ": " + spare.error();
        continue;
      }
      // Everything kel reads is handed to that user; the script that records the end stays root.
      auto handed = hand_over(tmp_.path(), *spare);
      ASSERT_TRUE(handed) << handed.error();
      user = *spare;
    }
    c.make();
    {
      TmuxSession t(launcher(c.name, c.before, true, user), 120, 40);
      const fs::path status = tmp_.path() / (std::string(c.name) + ".status");
      EXPECT_TRUE(eventually([&] { return fs::exists(status); })) << t.screen();
      EXPECT_EQ(slurp(status), "1\n");
      EXPECT_EQ(slurp(tmp_.path() / (std::string(c.name) + ".err")), c.error);
    }
    c.undo();
  }
  if (not_run) GTEST_SKIP() << *not_run;
}

}  // namespace
}  // namespace kel::testing
