// kel itself in a terminal, driven by keys, against the loopback gateway; the screen and the
// objects on the server (seen through boto3) are both checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "tests/application/e2e_files.hpp"
#include "tests/application/tmux_session.hpp"
#include "tests/aws/fake_http_server.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/support/file_changes.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// A server that lists one large object, then sends its head and the first MiB and holds the
// rest back: a download stays under way for as long as a test needs.
std::vector<FakeStep> held_download_script() {
  const std::string listing =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>slow-bucket</Name><Prefix></Prefix>"
      "<KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
      "<IsTruncated>false</IsTruncated><Contents><Key>big.bin</Key>"
      "<LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\"e\"</ETag>"
      "<Size>33554432</Size><StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>";
  return {FakeStep::answer(http_answer(200, listing, "Content-Type: application/xml\r\n")),
          FakeStep::hang("HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n" +
                         std::string(1024 * 1024, 'b'))};
}

// The /proc folders of the processes running now.
std::vector<fs::path> process_folders() {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) folders.push_back(entry.path());
  }
  return folders;
}

// The processes whose command line holds `marker`; a zombie's is empty, so it holds nothing.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  for (const fs::path& folder : process_folders()) {
    if (slurp(folder / "cmdline").find(marker) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(folder.filename().string())));
    }
  }
  return found;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    work_ = tmp_.path() / "work";
    spit(home_ / ".aws" / "credentials", "[default]\n");
    spit(work_ / "alpha.txt", "alpha");
    fs::create_directories(work_ / "beta" / "inner");
    spit(work_ / "beta" / "inner" / "x.bin", "x");
  }

  // A script that runs kel in `work_` with the gateway's keys and records how it ended;
  // `before_kel` is a shell line run just before kel starts (a limit to set, say).
  std::string launcher(const std::string& before_kel = "") {
    const S3Server& s = s3_server();
    std::string env = "export HOME='" + home_.string() + "'\n" + "export XDG_CONFIG_HOME='" +
                      (home_ / ".config").string() + "'\n" + "export AWS_ACCESS_KEY_ID='" +
                      s.access_key + "'\n" + "export AWS_SECRET_ACCESS_KEY='" + s.secret_key +
                      "'\n" + "export AWS_ENDPOINT_URL_STS='" + s.sts_endpoint + "'\n" +
                      "export AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true\n" +
                      "export TERM=xterm-256color TZ=UTC\n";
    spit(tmp_.path() / "env.sh", env, 0600);
    // The launcher itself outlives a Ctrl+C meant for kel or its setup script, so that it can
    // still record how kel ended; kel starts with the signal at its default all the same. The
    // terminal's own shell is the one above it, as a login shell is: when the terminal is
    // closed that one ends by the hangup, and the hangup goes on to the launcher and kel.
    std::string script =
        "#!/bin/sh\ntrap : INT QUIT HUP\n. '" + (tmp_.path() / "env.sh").string() + "'\n" + "cd '" +
        work_.string() + "'\n" + "echo $$ > '" + (tmp_.path() / "shell.pid").string() + "'\n" +
        "stty -a > '" + (tmp_.path() / "stty.before").string() + "'\n" + before_kel + "\n'" +
        binary_ + "'\n" + "echo $? > '" + (tmp_.path() / "status").string() + ".tmp'\n" +
        "stty -a > '" + (tmp_.path() / "stty.after").string() + "'\n" + "mv '" +
        (tmp_.path() / "status").string() + ".tmp' '" + (tmp_.path() / "status").string() + "'\n";
    spit(tmp_.path() / "launch.sh", script, 0700);
    spit(tmp_.path() / "run.sh",
         "#!/bin/sh\ntrap : INT QUIT\n" +
             (leader_hangup_trap_.empty() ? "" : "trap '" + leader_hangup_trap_ + "' HUP\n") + "'" +
             (tmp_.path() / "launch.sh").string() + "'\nsleep 60\n",
         0700);
    return "exec '" + (tmp_.path() / "run.sh").string() + "'";
  }

  // kel's process: the launcher's one child while kel runs.
  pid_t kel_pid() {
    const std::string shell = slurp(tmp_.path() / "shell.pid");
    const pid_t parent = static_cast<pid_t>(std::stol(shell));
    for (const fs::path& folder : process_folders()) {
      const std::string stat = slurp(folder / "stat");
      // "pid (comm) state ppid ...": the name may hold blanks, so read after its ')'.
      std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && stat.find("(kel)") != std::string::npos) {
        return static_cast<pid_t>(std::stol(folder.filename().string()));
      }
    }
    return 0;
  }

  void write_config(const std::string& json) {
    spit(home_ / ".config" / "kel" / "config.json", json);
  }

  // A configuration whose "default" profile holds `bucket` on the gateway, or reached through
  // `endpoint`.
  void configure_bucket(const std::string& bucket, const std::string& endpoint = "") {
    write_config(R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
                 R"(","region":"us-east-1","endpoint_url":")" +
                 (endpoint.empty() ? s3_server().s3_endpoint : endpoint) +
                 R"(","path_style":true}]}]})");
  }

  // From the first screen, opens S3 Storage, the profile and `bucket` in the left panel, up to
  // the listing that shows `row`.
  static bool open_bucket(TmuxSession& t, const std::string& bucket, const std::string& row) {
    t.keys({"Down", "Enter"});
    if (!t.wait_for("default")) return false;
    t.keys({"Down", "Enter"});
    if (!t.wait_for(bucket)) return false;
    t.keys({"Down", "Enter"});
    return t.wait_for(row);
  }

  // Starts kel and opens S3 Storage in the left panel, up to the list that shows `profile`.
  std::unique_ptr<TmuxSession> start_at_profiles(const std::string& profile) {
    auto t = std::make_unique<TmuxSession>(launcher(), 120, 36);
    EXPECT_TRUE(t->wait_for("Local Filesystem"));
    t->keys({"Down", "Enter"});
    EXPECT_TRUE(t->wait_for(profile));
    return t;
  }

  // kel at the profile list, whose profile "default" runs `script` when it is opened, and then
  // lists "scripted-bucket".
  std::unique_ptr<TmuxSession> start_with_setup_script(const std::string& script) {
    write_config(R"({"profiles":[{"name":"default","setup_script":")" + script +
                 R"(","buckets":[{"name":"scripted-bucket","region":"us-east-1"}]}]})");
    return start_at_profiles("default");
  }

  // From the start screen: the left panel into `bucket`, up to its row `listed`; then the right
  // one (the working folder) filtered to `name`, with that row selected.
  static void into_bucket_and_local_row(TmuxSession& t, const std::string& bucket,
                                        const std::string& listed, const std::string& name) {
    EXPECT_TRUE(t.wait_for("Local Filesystem"));
    EXPECT_TRUE(open_bucket(t, bucket, listed));
    t.keys({"Tab", "F4"});
    t.type(name);
    t.keys({"Enter", "Down"});
  }

  // kel on a new bucket that holds existing.txt, in the left panel, with the right panel on
  // the working folder's `folder` and F5 pressed there: the folder upload's prompt is shown.
  std::unique_ptr<TmuxSession> upload_prompt(const std::string& bucket, const std::string& folder) {
    boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='existing.txt', Body=b'e')");
    configure_bucket(bucket);
    auto session = std::make_unique<TmuxSession>(launcher(), 140, 40);
    into_bucket_and_local_row(*session, bucket, "existing.txt", folder);
    session->keys({"F5"});
    EXPECT_TRUE(session->wait_for("Upload directory to S3 path:"));
    return session;
  }

  // Esc on a shown message, and the screen without it.
  static bool dismiss(TmuxSession& t, const std::string& message) {
    t.keys({"Escape"});
    return t.wait_gone(message);
  }

  // F10, and kel ends with status 0.
  void quit(TmuxSession& t) {
    t.keys({"F10"});
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(status(), "0\n");
  }

  // kel downloading "big.bin" from `server` (see held_download_script) into the working folder,
  // once its temporary file holds the first bytes.
  std::unique_ptr<TmuxSession> start_held_download(const FakeHttpServer& server);
  void signal_during_download(int sig, const std::string& expected_status);
  // `more_profiles` goes into config.json after the profile of `bucket`; `before_kel` as for
  // launcher(). With `stalled` at TcpRelay::Hold::Open, connections made later (an abort's)
  // pass.
  std::unique_ptr<TmuxSession> start_stalled_upload(TcpRelay& relay, const std::string& bucket,
                                                    const std::string& more_profiles = "",
                                                    const std::string& before_kel = "",
                                                    TcpRelay::Hold stalled = TcpRelay::Hold::All);
  // As start_stalled_upload with the abort's connection passing, and then the right panel
  // opens a profile "scripted" whose setup script never ends, so the script holds the screen;
  // the session goes to session_. The script's process id, 0 when it did not start.
  pid_t start_endless_setup_script(TcpRelay& relay, const std::string& bucket);
  // The multipart uploads open in `bucket`, as boto3 counts them.
  std::string uploads_in(const std::string& bucket) {
    return boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                    ").get('Uploads', [])))");
  }
  // SIGTERM to kel while `bucket` has one multipart upload open: kel ends by it, and the upload
  // is aborted.
  void terminate_during_upload(const std::string& bucket) {
    ASSERT_EQ(uploads_in(bucket), "1\n");
    const pid_t kel = kel_pid();
    ASSERT_GT(kel, 0);
    ASSERT_EQ(::kill(kel, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(status(), "143\n");
    EXPECT_EQ(uploads_in(bucket), "0\n");
  }
  // The temporary files in the working folder.
  std::vector<std::string> part_files() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.path().string().ends_with(".kel-part")) found.push_back(entry.path().string());
    }
    return found;
  }

  // The launcher's line that leaves credentials to the shared files of the home folder.
  static constexpr const char* kSharedFilesOnly =
      "unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_CONFIG_FILE";
  // config.json's profile "hang", whose bucket is opened with credentials that never come.
  static constexpr const char* kHangProfile =
      R"({"name":"hang","buckets":[{"name":"hang-bucket","region":"us-east-1",)"
      R"("endpoint_url":"http://127.0.0.1:9","path_style":true}]})";
  // The shared files for kSharedFilesOnly: "default" with the gateway's keys, and "hang" whose
  // credential_process is a script that runs a child and waits for it, and the child sleeps
  // for ever. The shell that kel runs it with, the script and its child all hold the marker
  // returned in their command lines.
  std::string hanging_credentials();
  // Enter on "hang-bucket", shown in the active panel, up to its credential process's child.
  static bool connect_with_hanging_credentials(TmuxSession& t, const std::string& marker);
  // Once kel has ended, waits for every process that holds `marker` to be gone; any left
  // behind is killed when the wait fails.
  static void expect_no_process_left(const std::string& marker);

  std::string status() { return slurp(tmp_.path() / "status"); }
  bool ended() { return fs::exists(tmp_.path() / "status"); }

  std::string keys_in(const std::string& bucket) {
    return boto3_ok("print(' '.join(sorted(o['Key'] for o in s3.list_objects_v2(Bucket=" +
                    py_str(bucket) + ").get('Contents', []))))");
  }

  TempDir tmp_;
  fs::path home_, work_;
  // What the launcher starts: kel, or kel whose end waits an hour for its work to stop (see
  // tests/application/CMakeLists.txt), so that only an early end ends it within a test's wait.
  std::string binary_ = KEL_BINARY;
  // What the terminal's own shell does on the hangup of a closed terminal, as a trap's action;
  // empty when it ends by it, and the kernel then sends the hangup on to kel.
  std::string leader_hangup_trap_;
  // The session of a test that a helper starts.
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(EndToEnd, LocalFilesBucketsProfilesAndObjects) {
  const std::string bucket = make_bucket("e2e");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='remote.txt', Body=b'r')\n" +
           "s3.put_object(Bucket=" + py_str(bucket) + ", Key='folder/inner.txt', Body=b'i')\n");
  TmuxSession t(launcher(), 120, 36);
  ASSERT_TRUE(t.wait_for("Vorkan v2026-01-08"));
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  ASSERT_TRUE(t.wait_for("alpha.txt"));

  // The right panel holds the working folder: create a folder, then fail to create it again.
  t.keys({"Tab", "F7"});
  ASSERT_TRUE(t.wait_for("Folder name:"));
  t.type("made");
  t.keys({"Enter"});
  EXPECT_TRUE(eventually([&] { return fs::is_directory(work_ / "made"); }));
  ASSERT_TRUE(t.wait_gone("Folder name:"));
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Folder name:"));
  t.type("made");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File exists"));
  t.keys({"Escape"});  // the message goes; the prompt stays for another name
  EXPECT_TRUE(t.wait_gone("File exists"));
  EXPECT_TRUE(t.wait_for("Folder name:"));
  t.type("2");  // the corrected name: the same prompt now makes "made2"
  t.keys({"Enter"});
  EXPECT_TRUE(eventually([&] { return fs::is_directory(work_ / "made2"); }));
  EXPECT_TRUE(t.wait_gone("Folder name:"));

  // Rename through the filter and the prompt.
  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.type("alpha");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_gone("Filter (use * as wildcard"));
  ASSERT_TRUE(t.wait_gone("made"));
  t.keys({"Down", "F6"});
  ASSERT_TRUE(t.wait_for("Rename to:"));
  t.keys({"End", "BSpace", "BSpace", "BSpace"});
  t.type("md");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File renamed successfully"));
  EXPECT_TRUE(fs::exists(work_ / "alpha.md"));
  EXPECT_FALSE(fs::exists(work_ / "alpha.txt"));
  ASSERT_TRUE(dismiss(t, "File renamed successfully"));

  // Delete a file with the Delete key and a folder tree with F8.
  t.keys({"DC"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: alpha.md"));
  ASSERT_TRUE(dismiss(t, "Deleted: alpha.md"));
  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.type("beta");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_gone("Filter (use * as wildcard"));
  ASSERT_TRUE(t.wait_gone("made"));
  t.keys({"Down", "F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: beta"));
  EXPECT_FALSE(fs::exists(work_ / "beta"));
  ASSERT_TRUE(dismiss(t, "Deleted: beta"));
  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.keys({"Enter"});  // the filter is reset
  ASSERT_TRUE(t.wait_for("made"));

  // Sort dialog and help open and close.
  t.keys({"F2"});
  EXPECT_TRUE(t.wait_for("Sort Options"));
  EXPECT_TRUE(dismiss(t, "Sort Options"));
  t.keys({"F1"});
  EXPECT_TRUE(t.wait_for("Switch between left/right panel"));
  EXPECT_TRUE(dismiss(t, "Switch between left/right panel"));

  // Advanced bar and back.
  t.keys({"F9"});
  EXPECT_TRUE(t.wait_for("Meta Edit"));
  t.keys({"F9"});
  EXPECT_TRUE(t.wait_for("Advanced"));

  // Left panel: S3 Storage, the profile, a new bucket configuration through the form.
  t.keys({"Tab", "Down", "Enter"});
  ASSERT_TRUE(t.wait_for("default"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("Add Conf"));
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Bucket Name"));
  t.type(bucket);
  t.keys({"Down", "Down", "Down"});  // base folder, description, region
  for (int i = 0; i < 9; ++i) t.keys({"BSpace"});
  t.type("us-east-1");
  t.keys({"Down"});
  t.type(s3_server().s3_endpoint);
  t.keys({"Down", "Space", "Down", "Down", "Enter"});  // path style on, role row, Save
  EXPECT_TRUE(t.wait_for("Bucket configuration saved!"));
  ASSERT_TRUE(dismiss(t, "Bucket configuration saved!"));
  const fs::path config = home_ / ".config" / "kel" / "config.json";
  EXPECT_NE(slurp(config).find("\"name\": \"" + bucket + "\""), std::string::npos);
  EXPECT_NE(slurp(config).find("\"path_style\": true"), std::string::npos);

  // Open the bucket and work on its objects.
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("remote.txt"));
  EXPECT_TRUE(t.wait_for("folder"));
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Folder name:"));
  t.type("s3made");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("s3made"));
  ASSERT_TRUE(t.wait_gone("Folder name:"));
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt remote.txt s3made/\n");

  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.type("remote");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_gone("Filter (use * as wildcard"));
  ASSERT_TRUE(t.wait_gone("s3made"));
  t.keys({"Down", "F6"});
  ASSERT_TRUE(t.wait_for("Rename to:"));
  t.keys({"BSpace", "BSpace", "BSpace"});
  t.type("dat");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File renamed successfully"));
  ASSERT_TRUE(dismiss(t, "File renamed successfully"));
  EXPECT_TRUE(t.wait_for("remote.dat"));
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt remote.dat s3made/\n");
  t.keys({"Down", "F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: remote.dat"));
  ASSERT_TRUE(dismiss(t, "Deleted: remote.dat"));
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt s3made/\n");

  // Back to the bucket list: edit the configuration, then delete it.
  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("s3made"));
  t.keys({"Home", "Enter"});
  ASSERT_TRUE(t.wait_for("Add Conf"));
  t.keys({"Down", "F3"});
  EXPECT_TRUE(t.wait_for("us-east-1"));
  ASSERT_TRUE(dismiss(t, "Bucket Name"));
  t.keys({"F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Bucket '" + bucket + "' deleted!"));
  ASSERT_TRUE(dismiss(t, "Bucket '" + bucket + "' deleted!"));
  EXPECT_EQ(slurp(config).find(bucket), std::string::npos);

  // The profile form.
  t.keys({"Home", "Enter"});
  ASSERT_TRUE(t.wait_for("Edit"));
  t.keys({"Down", "F3"});
  ASSERT_TRUE(t.wait_for("Setup Script"));
  t.type("work account");
  t.keys({"Down", "Down", "Enter"});
  EXPECT_TRUE(t.wait_for("Profile configuration saved!"));
  ASSERT_TRUE(dismiss(t, "Profile configuration saved!"));
  EXPECT_NE(slurp(config).find("\"description\": \"work account\""), std::string::npos);

  // F12 toggles between the profiles and the home folder; F10 quits.
  t.keys({"F12"});
  EXPECT_TRUE(t.wait_for(".aws"));
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  EXPECT_EQ(t.screen().find("Error:"), std::string::npos);
}

TEST_F(EndToEnd, SetupScriptRunsOnTheNormalScreenBeforeTheBucketList) {
  spit(home_ / ".aws" / "credentials", "[broken]\n[default]\n");
  // The scripts run in kel's working folder; the good one waits until the test has looked.
  const std::string good = "stty -a > stty.script; while [ ! -e go ]; do sleep 0.1; done";
  const std::string bad = "echo run >> runs; exit 3";
  write_config(R"({"profiles":[{"name":"broken","buckets":[],"setup_script":")" + bad +
               R"("},{"name":"default","setup_script":")" + good +
               R"(","buckets":[{"name":"scripted-bucket","region":"us-east-1"}]}]})");
  auto session = start_at_profiles("broken");
  TmuxSession& t = *session;

  // A failing script: the message, the profile list stays, and a second Enter runs it again.
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(t.wait_for("Setup script failed"));
  EXPECT_TRUE(dismiss(t, "Setup script failed"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Setup script failed"));
  EXPECT_TRUE(dismiss(t, "Setup script failed"));
  EXPECT_EQ(slurp(work_ / "runs"), "run\nrun\n");
  EXPECT_EQ(t.screen().find("scripted-bucket"), std::string::npos);

  // A good script: announced on the normal screen, run with the terminal in its normal mode.
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("Running setup script: " + good));
  ASSERT_TRUE(eventually([&] { return fs::exists(work_ / "stty.script"); }));
  EXPECT_TRUE(eventually(
      [&] { return slurp(work_ / "stty.script") == slurp(tmp_.path() / "stty.before"); }));
  spit(work_ / "go", "");
  EXPECT_TRUE(t.wait_for("scripted-bucket"));
  EXPECT_TRUE(t.wait_for("Add Conf"));
  EXPECT_EQ(t.screen().find("Running setup script"), std::string::npos);
  quit(t);
}

TEST_F(EndToEnd, CtrlCStopsTheSetupScriptAndNotKel) {
  // The script says it runs, then waits for ever; only a signal ends it.
  const std::string script = "echo $$ > script.pid; while :; do sleep 1; done";
  auto session = start_with_setup_script(script);
  TmuxSession& t = *session;
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("Running setup script: "));
  ASSERT_TRUE(eventually([&] { return fs::exists(work_ / "script.pid"); }));

  // On the normal screen Ctrl+C is the terminal's interrupt, for the whole foreground group.
  t.keys({"C-c"});
  EXPECT_TRUE(t.wait_for("Setup script failed"));
  EXPECT_FALSE(ended());
  EXPECT_EQ(t.screen().find("scripted-bucket"), std::string::npos);
  EXPECT_TRUE(dismiss(t, "Setup script failed"));
  quit(t);
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

// A setup script that asks for input shows where the typing goes: the cursor that kel's frames
// hide is shown while it runs, and the next frame hides it again.
TEST_F(EndToEnd, ASetupScriptThatAsksForInputHasTheCursorShown) {
  const std::string script = "read -r code; echo $code > code.txt";
  auto session = start_with_setup_script(script);
  TmuxSession& t = *session;
  EXPECT_TRUE(eventually([&] { return !t.cursor_shown(); }));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("Running setup script: "));
  EXPECT_TRUE(t.cursor_shown());
  t.type("42");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("scripted-bucket"));
  EXPECT_EQ(slurp(work_ / "code.txt"), "42\n");
  EXPECT_TRUE(eventually([&] { return !t.cursor_shown(); }));
  quit(t);
}

TEST_F(EndToEnd, ASetupScriptThatCannotStartIsReported) {
  // One argument longer than the system takes: the interpreter cannot even be started.
  const std::string script = "echo " + std::string(200'000, 'x');
  write_config(R"({"profiles":[{"name":"default","setup_script":")" + script +
               R"(","buckets":[]}]})");
  auto session = start_at_profiles("default");
  TmuxSession& t = *session;
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(t.wait_for("Failed to execute setup script: Argument list too long"));
  EXPECT_TRUE(dismiss(t, "Failed to execute setup script"));
  quit(t);
}

// Sends `sig` to kel while a download is under way: kel ends by it, with the terminal given
// back and no temporary file left.
std::unique_ptr<TmuxSession> EndToEnd::start_held_download(const FakeHttpServer& server) {
  write_config(
      R"({"profiles":[{"name":"default","buckets":[{"name":"slow-bucket","region":"us-east-1",)"
      R"("path_style":true,"endpoint_url":")" +
      server.endpoint() + R"("}]}]})");
  // The right panel shows the working folder; the left one opens the bucket.
  auto session = start_at_profiles("default");
  TmuxSession& t = *session;
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(t.wait_for("slow-bucket"));
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(t.wait_for("big.bin"));
  t.keys({"Down", "F5"});
  const fs::path part = work_ / "big.bin.kel-part";
  EXPECT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }))
      << t.screen();
  return session;
}

void EndToEnd::signal_during_download(int sig, const std::string& expected_status) {
  FakeHttpServer server(held_download_script());
  auto session = start_held_download(server);
  ASSERT_FALSE(HasFailure());
  pid_t pid = kel_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, sig), 0);
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), expected_status);  // ended by the signal, sent on after the cleanup
  EXPECT_FALSE(fs::exists(work_ / "big.bin.kel-part"));
  EXPECT_FALSE(fs::exists(work_ / "big.bin"));
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

TEST_F(EndToEnd, TerminationDuringADownloadLeavesNoTemporaryFile) {
  signal_during_download(SIGTERM, "143\n");
}

TEST_F(EndToEnd, AHangupDuringADownloadLeavesNoTemporaryFile) {
  signal_during_download(SIGHUP, "129\n");
}

// kel uploading a 30 MiB "big.bin" to `bucket` through `relay`, which stops forwarding anything,
// on every connection, in the middle of the second part (the first part's progress shown).
std::unique_ptr<TmuxSession> EndToEnd::start_stalled_upload(TcpRelay& relay,
                                                            const std::string& bucket,
                                                            const std::string& more_profiles,
                                                            const std::string& before_kel,
                                                            TcpRelay::Hold stalled) {
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='existing.txt', Body=b'e')");
  write_config(R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
               R"(","region":"us-east-1","endpoint_url":")" + relay.endpoint() +
               R"(","path_style":true}]})" + (more_profiles.empty() ? "" : ",") + more_profiles +
               "]}");
  spit(work_ / "big.bin", std::string(3 * 10'485'760, 'b'));
  relay.hold_after(15 << 20, stalled);
  auto session = std::make_unique<TmuxSession>(launcher(before_kel), 140, 40);
  TmuxSession& t = *session;
  into_bucket_and_local_row(t, bucket, "existing.txt", "big.bin");
  t.keys({"F5"});
  EXPECT_TRUE(t.wait_for("Upload to S3 path:"));
  t.keys({"Enter"});
  EXPECT_TRUE(eventually([&] { return relay.holding(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(t.wait_for("10.00 MB"));
  return session;
}

// A server that keeps its sockets open but forwards nothing holds no key: x shows the upload
// cancelled and Tab then switches panels, both while the server still holds (the multipart
// upload's abort as well), and F10 ends kel all the same.
TEST_F(EndToEnd, NoKeyWaitsForAServerThatStallsAnUpload) {
  const std::string bucket = make_bucket("e2estall");
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket);
  ASSERT_FALSE(HasFailure());
  TmuxSession& t = *session;
  t.keys({"x"});
  EXPECT_TRUE(t.wait_for("Transfer cancelled by user"));
  EXPECT_TRUE(t.wait_for("⊗"));
  ASSERT_TRUE(dismiss(t, "Transfer cancelled by user"));
  // The F5 label names the selected row of the active panel: the file here, ".." in the bucket.
  ASSERT_TRUE(t.wait_for("Copy File"));
  t.keys({"Tab"});
  EXPECT_TRUE(t.wait_gone("Copy File"));
  t.keys({"Tab"});
  EXPECT_TRUE(t.wait_for("Copy File"));
  EXPECT_TRUE(relay.holding());

  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
}

// F10 while the upload stalls: the transfer is stopped and kel ends, although the abort of its
// multipart upload is held as well. The abort was tried, on a connection of its own, but could
// not reach the server, so the upload is still open there.
TEST_F(EndToEnd, F10EndsKelWhileAnUploadAndItsAbortStall) {
  const std::string bucket = make_bucket("e2equit");
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket);
  ASSERT_FALSE(HasFailure());
  const std::size_t before = relay.connections();
  session->keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  EXPECT_TRUE(relay.holding());
  EXPECT_TRUE(eventually([&] { return relay.connections() > before; }));
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
  EXPECT_EQ(boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                     ").get('Uploads', [])))"),
            "1\n");
}

// How a test ends kel during its upload: SIGTERM sent to kel, or its terminal closed.
struct UploadEnding {
  const char* name;
  bool close_terminal;
  const char* status;
};

void PrintTo(const UploadEnding& ending, std::ostream* os) {
  *os << ending.name;
}

// A termination signal during a multipart upload ends kel as F10 does: the upload is stopped
// and its multipart upload aborted (the abort's connection is a new one, which passes), then
// kel ends by the signal. Closing the terminal brings the hangup through kel's shell. kel's own
// end does it: the grace after which kel would end regardless is an hour here.
class UploadEndedBySignal : public EndToEnd, public ::testing::WithParamInterface<UploadEnding> {};

TEST_P(UploadEndedBySignal, AbortsTheMultipartUploadAndEndsByTheSignal) {
  binary_ = KEL_LONG_WAITS_BINARY;
  const std::string bucket = make_bucket("e2esig");
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket, "", "", TcpRelay::Hold::Open);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(uploads_in(bucket), "1\n");
  const pid_t kel = kel_pid();
  ASSERT_GT(kel, 0);
  if (GetParam().close_terminal) {
    session->close();
  } else {
    ASSERT_EQ(::kill(kel, SIGTERM), 0);
  }
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_EQ(uploads_in(bucket), "0\n");
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  if (!GetParam().close_terminal) {
    EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, UploadEndedBySignal,
                         ::testing::Values(UploadEnding{"SIGTERM", false, "143\n"},
                                           UploadEnding{"TerminalClosed", true, "129\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the shell of a closed terminal does with the hangup: it keeps it, and kel gets it only
// once that shell ends, or it sends it on to its jobs (as an interactive shell does), and kel
// may see its input end before the hangup reaches it. The statuses kel may end with.
struct ClosedTerminal {
  const char* name;
  const char* trap;
  std::vector<std::string> statuses;
};

void PrintTo(const ClosedTerminal& closed, std::ostream* os) {
  *os << closed.name;
}

// kel in a closed terminal whose shell does not end by the hangup at once: when kel sees its
// input end first, it ends as after F10, with status 1 and the failure to give the terminal back
// on its standard error; when the hangup comes first, by the hangup. Either way the upload under
// way is stopped and aborted.
class TerminalClosedUnderAShell : public EndToEnd,
                                  public ::testing::WithParamInterface<ClosedTerminal> {};

TEST_P(TerminalClosedUnderAShell, StopsTheWorkAndAbortsTheUpload) {
  leader_hangup_trap_ = GetParam().trap;
  const std::string bucket = make_bucket("e2eclosed");
  const fs::path errors = tmp_.path() / "kel.err";
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket, "", "exec 2>'" + errors.string() + "'",
                                      TcpRelay::Hold::Open);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(uploads_in(bucket), "1\n");
  session->close();
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_THAT(GetParam().statuses, ::testing::Contains(status()));
  if (status() == "1\n") {
    // The first thing written there; the launcher's own stty fails after it.
    EXPECT_TRUE(slurp(errors).starts_with(
        "Error: Failed to disable raw mode\n\nCaused by:\n    Input/output error (os error 5)\n"))
        << slurp(errors);
  }
  EXPECT_EQ(uploads_in(bucket), "0\n");
  EXPECT_EQ(part_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, TerminalClosedUnderAShell,
                         ::testing::Values(ClosedTerminal{"KeepsTheHangup", ":", {"1\n"}},
                                           ClosedTerminal{"SendsTheHangupOn",
                                                          "trap \"\" HUP; kill -HUP 0",
                                                          {"1\n", "129\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal while a call holds the screen, here a setup script that never ends: the upload under
// way is stopped and aborted all the same, and kel ends by the signal within its grace, leaving
// the cursor shown for the script.
TEST_F(EndToEnd, ASignalWhileASetupScriptHoldsTheScreenAbortsTheUploadAndEndsKel) {
  const std::string bucket = make_bucket("e2eheld");
  TcpRelay relay(s3_server().port);
  const pid_t script = start_endless_setup_script(relay, bucket);
  ASSERT_GT(script, 0);
  EXPECT_TRUE(session_->cursor_shown());
  terminate_during_upload(bucket);
  // The terminal is left as the script had it: with its cursor.
  EXPECT_TRUE(session_->cursor_shown());
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
  ::kill(script, SIGKILL);
}

// A second termination signal during the grace ends kel at once, by that second signal, with
// the terminal given back: here the abort stalls as well, which the first one would have waited
// for until the end of its grace, and then ended by SIGTERM.
TEST_F(EndToEnd, ASecondSignalDuringTheGraceEndsKelAtOnce) {
  const std::string bucket = make_bucket("e2etwice");
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket);
  ASSERT_FALSE(HasFailure());
  const std::size_t before = relay.connections();
  const pid_t kel = kel_pid();
  ASSERT_GT(kel, 0);
  ASSERT_EQ(::kill(kel, SIGTERM), 0);
  // The first signal is acted on: the upload is stopped and its abort sent, on a new connection.
  ASSERT_TRUE(eventually([&] { return relay.connections() > before; }));
  ASSERT_EQ(::kill(kel, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "129\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  EXPECT_EQ(uploads_in(bucket), "1\n");
}

// A second termination signal ends kel at once also while the first waits for the screen's
// thread, held here in a setup script that never ends: once the first has stopped the work (the
// upload aborted), nothing but the second can end kel, as the grace is an hour.
TEST_F(EndToEnd, ASecondSignalEndsKelAtOnceWhileASetupScriptHoldsTheScreen) {
  binary_ = KEL_LONG_WAITS_BINARY;
  const std::string bucket = make_bucket("e2esecond");
  TcpRelay relay(s3_server().port);
  const pid_t script = start_endless_setup_script(relay, bucket);
  ASSERT_GT(script, 0);
  const pid_t kel = kel_pid();
  ASSERT_GT(kel, 0);
  ASSERT_EQ(::kill(kel, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return uploads_in(bucket) == "0\n"; }));
  ASSERT_EQ(::kill(kel, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "129\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
  ::kill(script, SIGKILL);
}

// A signal while a rename holds the screen in its copy on the server (a part copy stalled at a
// proxy): the copy is stopped, its multipart upload aborted, nothing deleted, and kel ends by
// the signal.
TEST_F(EndToEnd, ASignalDuringARenameStopsItsCopyAndAbortsIt) {
  const std::string bucket = make_bucket("e2erename");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='big.bin', Body=b'r' * (6 << 20))");
  FaultProxy proxy(s3_server());
  proxy.stall(is_upload_part_copy);
  configure_bucket(bucket, proxy.endpoint());
  TmuxSession t(launcher(), 120, 36);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  ASSERT_TRUE(open_bucket(t, bucket, "big.bin"));
  t.keys({"Down", "F6"});
  ASSERT_TRUE(t.wait_for("Rename to:"));
  t.type("2");
  t.keys({"Enter"});
  ASSERT_TRUE(proxy.wait_until_stalled());
  terminate_during_upload(bucket);
  EXPECT_EQ(keys_in(bucket), "big.bin\n");
}

pid_t EndToEnd::start_endless_setup_script(TcpRelay& relay, const std::string& bucket) {
  spit(home_ / ".aws" / "credentials", "[default]\n[scripted]\n");
  const std::string scripted =
      R"({"name":"scripted","setup_script":"echo $$ > script.pid; while :; do sleep 1; done",)"
      R"("buckets":[]})";
  session_ = start_stalled_upload(relay, bucket, scripted, "", TcpRelay::Hold::Open);
  if (HasFailure()) return 0;
  TmuxSession& t = *session_;
  // The right panel, the working folder, goes to the profiles and opens "scripted".
  t.keys({"F12"});
  if (!t.wait_for("scripted")) return 0;
  t.keys({"Down", "Down", "Enter"});
  if (!t.wait_for("Running setup script: ")) return 0;
  if (!eventually([&] { return !slurp(work_ / "script.pid").empty(); })) return 0;
  return static_cast<pid_t>(std::stol(slurp(work_ / "script.pid")));
}

std::string EndToEnd::hanging_credentials() {
  const std::string marker = "credhang-" + tmp_.path().filename().string();
  const fs::path bin = tmp_.path() / "bin";
  const fs::path sleeper = bin / ("sleep-" + marker);
  const fs::path script = bin / (marker + ".sh");
  fs::create_directories(bin);
  fs::create_symlink("/bin/sleep", sleeper);
  spit(script, "#!/bin/sh\n'" + sleeper.string() + "' 1000\nexit 1\n", 0700);
  const S3Server& s = s3_server();
  spit(home_ / ".aws" / "credentials", "[default]\naws_access_key_id = " + s.access_key +
                                           "\naws_secret_access_key = " + s.secret_key +
                                           "\n[hang]\n");
  spit(home_ / ".aws" / "config", "[profile hang]\ncredential_process = " + script.string() + "\n");
  return marker;
}

bool EndToEnd::connect_with_hanging_credentials(TmuxSession& t, const std::string& marker) {
  if (!t.wait_for("hang-bucket")) return false;
  t.keys({"Down", "Enter"});
  // The child runs, so the script and the shell that started it do too.
  if (!eventually([&] { return !processes_with("sleep-" + marker).empty(); })) return false;
  EXPECT_GE(processes_with(marker).size(), 2U);
  return true;
}

void EndToEnd::expect_no_process_left(const std::string& marker) {
  if (eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(30))) return;
  std::vector<pid_t> left = processes_with(marker);
  ADD_FAILURE() << left.size() << " processes of the credential process outlived kel";
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

struct WayOut {
  const char* name;
  const char* key;  // pressed, when no signal is sent
  int signal;
  const char* status;
};

void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

// A credential process that never ends does not outlive kel, however kel ends: its process
// group is killed, the shell kel started and the script's child with it.
class HangingCredentialProcess : public EndToEnd, public ::testing::WithParamInterface<WayOut> {};

TEST_P(HangingCredentialProcess, IsEndedWithKel) {
  const std::string marker = hanging_credentials();
  write_config(std::string(R"({"profiles":[)") + kHangProfile + "]}");
  TmuxSession t(launcher(kSharedFilesOnly), 120, 36);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("hang"));
  t.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(connect_with_hanging_credentials(t, marker)) << t.screen();
  const pid_t kel = kel_pid();
  ASSERT_GT(kel, 0);

  const WayOut& way = GetParam();
  if (way.signal != 0) {
    ASSERT_EQ(::kill(kel, way.signal), 0);
  } else {
    t.keys({way.key});
  }
  ASSERT_TRUE(eventually([&] { return ended() && !fs::exists("/proc/" + std::to_string(kel)); },
                         std::chrono::seconds(60)));
  EXPECT_EQ(status(), way.status);
  expect_no_process_left(marker);
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, HangingCredentialProcess,
                         ::testing::Values(WayOut{"F10", "F10", 0, "0\n"},
                                           WayOut{"q", "q", 0, "0\n"},
                                           WayOut{"SIGTERM", nullptr, SIGTERM, "143\n"},
                                           WayOut{"SIGHUP", nullptr, SIGHUP, "129\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// F10 while an upload and its abort stall, so that kel ends without waiting for them, and a
// credential process hangs in the other panel: that one does not outlive kel either.
TEST_F(EndToEnd, F10PastTheWaitForAStalledUploadEndsAHangingCredentialProcess) {
  const std::string bucket = make_bucket("e2ecred");
  const std::string marker = hanging_credentials();
  TcpRelay relay(s3_server().port);
  auto session = start_stalled_upload(relay, bucket, kHangProfile, kSharedFilesOnly);
  ASSERT_FALSE(HasFailure());
  TmuxSession& t = *session;
  // The right panel leaves the working folder for the profiles, and opens "hang".
  t.keys({"F12"});
  ASSERT_TRUE(t.wait_for("hang"));
  t.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(connect_with_hanging_credentials(t, marker)) << t.screen();
  EXPECT_TRUE(relay.holding());
  const pid_t kel = kel_pid();
  ASSERT_GT(kel, 0);

  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended() && !fs::exists("/proc/" + std::to_string(kel)); },
                         std::chrono::seconds(60)));
  EXPECT_EQ(status(), "0\n");
  expect_no_process_left(marker);
  EXPECT_TRUE(relay.holding());
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
}

// F10 while the server holds a download back: the download is stopped, takes its temporary file
// with it, and kel ends; nothing of the object is left in the folder.
TEST_F(EndToEnd, F10DuringAHeldDownloadLeavesNoTemporaryFile) {
  FakeHttpServer server(held_download_script());
  auto session = start_held_download(server);
  ASSERT_FALSE(HasFailure());
  session->keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
  EXPECT_EQ(status(), "0\n");
  EXPECT_FALSE(fs::exists(work_ / "big.bin.kel-part"));
  EXPECT_FALSE(fs::exists(work_ / "big.bin"));
}

TEST_F(EndToEnd, F5OnAFolderUploadsItsTreeThroughTheQueue) {
  const std::string bucket = make_bucket("e2edir");
  spit(work_ / "tree" / "top.txt", "top");
  spit(work_ / "tree" / "a" / "mid.txt", "mid");
  spit(work_ / "tree" / "a" / "b" / "deep.txt", "deep");
  auto session = upload_prompt(bucket, "tree");
  TmuxSession& t = *session;
  ASSERT_TRUE(t.wait_for("tree/"));
  t.keys({"Enter"});
  // The queue box stays while its entries do; the "Queued" message may already have given way
  // to the first upload's.
  EXPECT_TRUE(t.wait_for("File Operations"));
  EXPECT_TRUE(eventually(
      [&] {
        return keys_in(bucket) == "existing.txt tree/a/b/deep.txt tree/a/mid.txt tree/top.txt\n";
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(t.wait_for("(0 queued)", std::chrono::seconds(60)));
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "0\n");
}

// A file that grows while its upload is under way (its first part held at a proxy until then):
// the upload fails naming the file, its row shows the failure, and the bucket has neither the
// object nor an open multipart upload.
TEST_F(EndToEnd, AnUploadOfAFileThatChangesWhileItIsReadFailsAndLeavesNothing) {
  const std::string bucket = make_bucket("e2echanged");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='existing.txt', Body=b'e')");
  FaultProxy proxy(s3_server());
  proxy.stall([](const ProxiedRequest& r) {
    return is_upload_part(r) && std::regex_search(r.target, std::regex("[?&]partNumber=1(&|$)"));
  });
  configure_bucket(bucket, proxy.endpoint());
  spit(work_ / "big.bin", std::string(2 * 10'485'760 + 1000, 'b'));
  TmuxSession t(launcher(), 160, 40);
  into_bucket_and_local_row(t, bucket, "existing.txt", "big.bin");
  t.keys({"F5"});
  ASSERT_TRUE(t.wait_for("Upload to S3 path:"));
  t.keys({"Enter"});
  ASSERT_TRUE(proxy.wait_until_stalled());
  change_file(work_ / "big.bin", FileChange::Grown);
  proxy.release_stalled();
  EXPECT_TRUE(t.wait_for("changed while it was read", std::chrono::seconds(60)));
  EXPECT_TRUE(t.wait_for("✗ ↑ Upload"));
  EXPECT_EQ(keys_in(bucket), "existing.txt\n");
  EXPECT_EQ(boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                     ").get('Uploads', [])), end='')"),
            "0");
  quit(t);
}

// Under a file size limit of 128 KiB a download and a local copy of 1 MiB each fail with the
// system's text instead of ending kel, and neither leaves a temporary file.
TEST_F(EndToEnd, AFileSizeLimitFailsTheTransferAndKelGoesOn) {
  const std::string bucket = make_bucket("e2efsize");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='big.bin', Body=b'z' * (1 << 20))");
  configure_bucket(bucket);
  spit(work_ / "mine.bin", std::string(1 << 20, 'l'));
  // dash counts the limit in blocks of 512 bytes.
  TmuxSession t(launcher("ulimit -f 256"), 120, 36);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));

  // The left panel into the bucket; F5 downloads into the working folder on the right.
  ASSERT_TRUE(open_bucket(t, bucket, "big.bin"));
  t.keys({"Down", "F5"});
  EXPECT_TRUE(t.wait_for("Transfer failed: File too large", std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(work_ / "big.bin"));
  EXPECT_FALSE(fs::exists(work_ / "big.bin.kel-part"));
  ASSERT_TRUE(dismiss(t, "Transfer failed"));

  // F12 puts the left panel on the home folder; F5 on the right copies into it.
  t.keys({"F12"});
  ASSERT_TRUE(t.wait_for(".aws"));
  t.keys({"Tab", "F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.type("mine");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_gone("alpha.txt"));
  t.keys({"Down", "F5"});
  EXPECT_TRUE(t.wait_for("Copy failed: File too large"));
  EXPECT_FALSE(fs::exists(home_ / "mine.bin"));
  EXPECT_FALSE(fs::exists(home_ / "mine.bin.kel-part"));
  quit(t);
}

// Bytes by their size and hash, so that a difference reads briefly.
std::string fingerprint(const std::string& data) {
  return std::to_string(data.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(data));
}

// Every regular file below `folder`, by relative path, with its fingerprint.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      out[fs::relative(e.path(), folder).string()] = fingerprint(slurp(e.path()));
    }
  }
  return out;
}

// Objects and files whose names are as long as a name can be (250 and 255 bytes, and 255 bytes
// of a three-byte character) download with F5 and then copy with F5 to another folder, each
// past the user's own file of the shorter temporary name it would take first; the screen
// cannot show such a name whole, so the steps wait on short texts and on the files.
TEST_F(EndToEnd, FilesWithTheLongestNamesDownloadAndCopyWithF5) {
  std::string kanji;
  for (int i = 0; i < 85; ++i) kanji += "日";
  struct Name {
    std::string name, users_part, filter, seen;
  };
  const Name names[] = {
      {std::string(250, 'l'), std::string(245, 'l') + "~.kel-part", "l*l", "llllllllll"},
      {std::string(255, 'm'), std::string(245, 'm') + "~.kel-part", "m*m", "mmmmmmmmmm"},
      {kanji, kanji.substr(0, 243) + "~.kel-part", "日*日", "日日日日日"},
  };
  const std::string bucket = make_bucket("e2elong");
  configure_bucket(bucket);
  // "existing.txt" shows that the listing is in: the other rows' texts are in the working
  // folder as well.
  std::string script = "data = bytes(range(256)) * 80\n" + std::string("s3.put_object(Bucket=") +
                       py_str(bucket) + ", Key='existing.txt', Body=b'e')\n";
  std::string data;
  for (int i = 0; i < 80; ++i) {
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  }
  for (const Name& n : names) {
    script +=
        "s3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(n.name) + ", Body=data)\n";
    spit(work_ / n.users_part, "the user's own");
    spit(home_ / n.users_part, "the user's own, at home");
  }
  boto3_ok(script);
  auto expected_work = files_below(work_);
  auto expected_home = files_below(home_);

  TmuxSession t(launcher(), 120, 36);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  // The objects in the left panel, by name after ".." and "existing.txt"; F5 downloads each
  // into the working folder on the right.
  ASSERT_TRUE(open_bucket(t, bucket, "existing.txt"));
  t.keys({"Down"});
  for (const Name& n : names) {
    SCOPED_TRACE(n.filter);
    t.keys({"Down", "F5"});
    EXPECT_TRUE(eventually([&] { return fs::exists(work_ / n.name); }, std::chrono::seconds(60)))
        << t.screen();
    ASSERT_TRUE(t.wait_for("Downloaded:"));
    ASSERT_TRUE(dismiss(t, "Downloaded:"));
    expected_work[n.name] = fingerprint(data);
  }

  // F12 puts the left panel on the home folder; in the working folder on the right each file
  // is filtered out alone and copied there with F5.
  t.keys({"F12"});
  ASSERT_TRUE(t.wait_for(".aws"));
  t.keys({"Tab"});
  for (const Name& n : names) {
    SCOPED_TRACE(n.filter);
    t.keys({"F4"});
    ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
    t.type(n.filter);
    t.keys({"Enter"});
    // The panel's title names the filter once its rows are filtered.
    ASSERT_TRUE(t.wait_for("🔍 " + n.filter));
    ASSERT_TRUE(t.wait_gone("alpha.txt"));
    t.keys({"Down", "F5"});
    ASSERT_TRUE(t.wait_for("Copied:"));
    EXPECT_TRUE(fs::exists(home_ / n.name));
    ASSERT_TRUE(dismiss(t, "Copied:"));
  }
  quit(t);

  for (const Name& n : names) expected_home[n.name] = fingerprint(data);
  EXPECT_EQ(files_below(work_), expected_work);
  EXPECT_EQ(files_below(home_), expected_home);
}

TEST_F(EndToEnd, AFileOfAFolderThatFailsStaysOnScreenAfterTheLaterSuccesses) {
  const std::string bucket = make_bucket("e2efail");
  constexpr int kFiles = 150;
  fs::create_directories(work_ / "many");
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    if (i == 38) {
      ASSERT_EQ(::mkfifo((work_ / "many" / name).c_str(), 0600), 0);
    } else {
      spit(work_ / "many" / name, name);
    }
  }
  auto session = upload_prompt(bucket, "many");
  TmuxSession& t = *session;
  t.keys({"Enter"});

  // Every file but the FIFO, beside the object that was there.
  const auto objects = [&] {
    std::istringstream keys(keys_in(bucket));
    return std::distance(std::istream_iterator<std::string>(keys),
                         std::istream_iterator<std::string>());
  };
  EXPECT_TRUE(eventually([&] { return objects() == kFiles; }, std::chrono::seconds(120)));
  EXPECT_TRUE(t.wait_for("(0 queued)", std::chrono::seconds(60)));
  // The FIFO's failure is what the last screen says, and no success covers it.
  EXPECT_TRUE(t.wait_for("Transfer failed: Failed to get file metadata: not a regular file"));
  EXPECT_EQ(t.screen().find("Success"), std::string::npos) << t.screen();
  quit(t);
}

TEST_F(EndToEnd, QuitsWithQ) {
  TmuxSession t(launcher(), 100, 30);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  t.keys({"q"});
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(slurp(tmp_.path() / "stty.after"), slurp(tmp_.path() / "stty.before"));
}

}  // namespace
}  // namespace kel::testing
