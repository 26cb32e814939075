// kel itself in a terminal, driven by keys, against the loopback gateway; the screen and the
// objects on the server (seen through boto3) are both checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/application/tmux_session.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& data, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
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

  // A script that runs kel in `work_` with the gateway's keys and records how it ended.
  std::string launcher() {
    const S3Server& s = s3_server();
    std::string env = "export HOME='" + home_.string() + "'\n" + "export XDG_CONFIG_HOME='" +
                      (home_ / ".config").string() + "'\n" + "export AWS_ACCESS_KEY_ID='" +
                      s.access_key + "'\n" + "export AWS_SECRET_ACCESS_KEY='" + s.secret_key +
                      "'\n" + "export AWS_ENDPOINT_URL_STS='" + s.sts_endpoint + "'\n" +
                      "export AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true\n" +
                      "export TERM=xterm-256color TZ=UTC\n";
    spit(tmp_.path() / "env.sh", env, 0600);
    std::string script =
        "#!/bin/sh\n. '" + (tmp_.path() / "env.sh").string() + "'\n" + "cd '" + work_.string() +
        "'\n" + "stty -a > '" + (tmp_.path() / "stty.before").string() + "'\n" + "'" +
        std::string(KEL_BINARY) + "'\n" + "echo $? > '" + (tmp_.path() / "status").string() +
        ".tmp'\n" + "stty -a > '" + (tmp_.path() / "stty.after").string() + "'\n" + "mv '" +
        (tmp_.path() / "status").string() + ".tmp' '" + (tmp_.path() / "status").string() + "'\n" +
        "sleep 60\n";
    spit(tmp_.path() / "run.sh", script, 0700);
    return (tmp_.path() / "run.sh").string();
  }

  std::string status() { return slurp(tmp_.path() / "status"); }
  bool ended() { return fs::exists(tmp_.path() / "status"); }

  std::string keys_in(const std::string& bucket) {
    return boto3_ok("print(' '.join(sorted(o['Key'] for o in s3.list_objects_v2(Bucket=" +
                    py_str(bucket) + ").get('Contents', []))))");
  }

  TempDir tmp_;
  fs::path home_, work_;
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
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Folder name:"));
  t.type("made");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File exists"));
  t.keys({"Escape"});  // the message goes; the prompt stays for another name
  EXPECT_TRUE(t.wait_gone("File exists"));
  EXPECT_TRUE(t.wait_for("Folder name:"));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_gone("Folder name:"));

  // Rename through the filter and the prompt.
  t.keys({"F4"});
  ASSERT_TRUE(t.wait_for("Filter (use * as wildcard"));
  t.type("alpha");
  t.keys({"Enter", "Down", "F6"});
  ASSERT_TRUE(t.wait_for("Rename to:"));
  t.keys({"End", "BSpace", "BSpace", "BSpace"});
  t.type("md");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File renamed successfully"));
  EXPECT_TRUE(fs::exists(work_ / "alpha.md"));
  EXPECT_FALSE(fs::exists(work_ / "alpha.txt"));
  t.keys({"Escape"});

  // Delete a file with the Delete key and a folder tree with F8.
  t.keys({"DC"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: alpha.md"));
  t.keys({"Escape", "F4"});
  t.type("beta");
  t.keys({"Enter", "Down", "F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: beta"));
  EXPECT_FALSE(fs::exists(work_ / "beta"));
  t.keys({"Escape", "F4", "Enter"});  // the filter is reset

  // Sort dialog and help open and close.
  t.keys({"F2"});
  EXPECT_TRUE(t.wait_for("Sort Options"));
  t.keys({"Escape", "F1"});
  EXPECT_TRUE(t.wait_for("Switch between left/right panel"));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_gone("Switch between left/right panel"));
  EXPECT_TRUE(t.wait_gone("Sort Options"));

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
  t.type(bucket);
  t.keys({"Down", "Down", "Down"});  // base folder, description, region
  for (int i = 0; i < 9; ++i) t.keys({"BSpace"});
  t.type("us-east-1");
  t.keys({"Down"});
  t.type(s3_server().s3_endpoint);
  t.keys({"Down", "Space", "Down", "Down", "Enter"});  // path style on, role row, Save
  EXPECT_TRUE(t.wait_for("Bucket configuration saved!"));
  t.keys({"Escape"});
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
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt remote.txt s3made/\n");

  t.keys({"F4"});
  t.type("remote");
  t.keys({"Enter", "Down", "F6"});
  ASSERT_TRUE(t.wait_for("Rename to:"));
  t.keys({"BSpace", "BSpace", "BSpace"});
  t.type("dat");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("File renamed successfully"));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_for("remote.dat"));
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt remote.dat s3made/\n");
  t.keys({"Down", "F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Deleted: remote.dat"));
  t.keys({"Escape"});
  EXPECT_EQ(keys_in(bucket), "folder/inner.txt s3made/\n");

  // Back to the bucket list: edit the configuration, then delete it.
  t.keys({"F4", "Enter", "Home", "Enter"});
  ASSERT_TRUE(t.wait_for("Add Conf"));
  t.keys({"Down", "F3"});
  EXPECT_TRUE(t.wait_for("us-east-1"));
  t.keys({"Escape", "F8"});
  ASSERT_TRUE(t.wait_for("Delete Confirmation"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Bucket '" + bucket + "' deleted!"));
  t.keys({"Escape"});
  EXPECT_EQ(slurp(config).find(bucket), std::string::npos);

  // The profile form.
  t.keys({"Home", "Enter"});
  ASSERT_TRUE(t.wait_for("Edit"));
  t.keys({"Down", "F3"});
  t.type("work account");
  t.keys({"Down", "Down", "Enter"});
  EXPECT_TRUE(t.wait_for("Profile configuration saved!"));
  t.keys({"Escape"});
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
  spit(home_ / ".config" / "kel" / "config.json",
       R"({"profiles":[{"name":"broken","buckets":[],"setup_script":")" + bad +
           R"("},{"name":"default","setup_script":")" + good +
           R"(","buckets":[{"name":"scripted-bucket","region":"us-east-1"}]}]})");
  TmuxSession t(launcher(), 120, 36);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("broken"));

  // A failing script: the message, the profile list stays, and a second Enter runs it again.
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(t.wait_for("Setup script failed"));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_gone("Setup script failed"));
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("Setup script failed"));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_gone("Setup script failed"));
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
  t.keys({"F10"});
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(), "0\n");
}

TEST_F(EndToEnd, F5OnAFolderUploadsItsTreeThroughTheQueue) {
  const std::string bucket = make_bucket("e2edir");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='existing.txt', Body=b'e')");
  spit(home_ / ".config" / "kel" / "config.json",
       R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
           R"(","region":"us-east-1","endpoint_url":")" + s3_server().s3_endpoint +
           R"(","path_style":true}]}]})");
  spit(work_ / "tree" / "top.txt", "top");
  spit(work_ / "tree" / "a" / "mid.txt", "mid");
  spit(work_ / "tree" / "a" / "b" / "deep.txt", "deep");
  TmuxSession t(launcher(), 140, 40);
  ASSERT_TRUE(t.wait_for("Local Filesystem"));

  // Left panel into the bucket, right panel on the working folder's "tree".
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("default"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for(bucket));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("existing.txt"));
  t.keys({"Tab", "F4"});
  t.type("tree");
  t.keys({"Enter", "Down", "F5"});
  ASSERT_TRUE(t.wait_for("Upload directory to S3 path:"));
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
