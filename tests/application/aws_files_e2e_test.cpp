// The real kel binary in tmux with AWS shared files that would block or never end: a FIFO or
// a link to /dev/zero as ~/.aws/credentials ends the start with a report naming the file, and
// ~/.aws/config as a FIFO makes opening a bucket fail naming it. kel never waits on either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/application/e2e_files.hpp"
#include "tests/application/tmux_session.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class AwsFilesEndToEnd : public ::testing::Test {
 protected:
  // A script that runs kel with the home folder `home_`, keeps its standard error and records
  // its exit status once it has ended.
  std::string launcher() {
    const std::string script =
        "#!/bin/sh\nexport HOME='" + home_.string() + "' XDG_CONFIG_HOME='" +
        (home_ / ".config").string() +
        "'\nunset AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE AWS_PROFILE\n"
        "export AWS_ACCESS_KEY_ID=AK AWS_SECRET_ACCESS_KEY=s AWS_EC2_METADATA_DISABLED=true"
        " TERM=xterm-256color\n'" +
        std::string(KEL_BINARY) + "' 2> '" + (tmp_.path() / "err").string() + "'\necho $? > '" +
        (tmp_.path() / "status.tmp").string() + "'\nmv '" + (tmp_.path() / "status.tmp").string() +
        "' '" + status_file().string() + "'\nsleep 60\n";
    spit(tmp_.path() / "run.sh", script, 0700);
    return "exec '" + (tmp_.path() / "run.sh").string() + "'";
  }

  fs::path status_file() const { return tmp_.path() / "status"; }

  // Waits for kel to end. Should it hang on the FIFO at `fifo` instead, the test fails and the
  // FIFO gets a writer, so that nothing is left waiting.
  bool ends(const fs::path& fifo) {
    if (eventually([&] { return fs::exists(status_file()); }, std::chrono::seconds(60))) {
      return true;
    }
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return false;
  }

  TempDir tmp_;
  // Short, so that the whole path fits in the error box.
  fs::path home_ = tmp_.path();
};

TEST_F(AwsFilesEndToEnd, ACredentialsFileThatWouldBlockOrNeverEndFailsTheStartNamingIt) {
  const fs::path credentials = home_ / ".aws" / "credentials";
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(status_file());
    fs::remove(credentials);
    fs::create_directories(credentials.parent_path());
    c.make(credentials);
    TmuxSession t(launcher(), 120, 36);
    ASSERT_TRUE(ends(credentials)) << "kel did not end";
    EXPECT_EQ(slurp(status_file()), "1\n");
    EXPECT_EQ(slurp(tmp_.path() / "err"),
              "Error: Failed to read AWS credentials file\n\nCaused by:\n    Cannot read '" +
                  credentials.string() + "': not a regular file\n");
  }
}

TEST_F(AwsFilesEndToEnd, AConfigFileThatIsAFifoFailsTheBucketOpenNamingIt) {
  spit(home_ / ".aws" / "credentials", "[default]\n", 0600);
  spit(home_ / ".config" / "kel" / "config.json",
       R"({"profiles":[{"name":"default","buckets":[{"name":"fifo-bucket","region":"us-east-1",)"
       R"("endpoint_url":"http://127.0.0.1:9","path_style":true}]}]})",
       0600);
  const fs::path config = home_ / ".aws" / "config";
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);

  TmuxSession t(launcher(), 240, 36);
  ASSERT_TRUE(t.wait_for("S3 Storage"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("default"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("fifo-bucket"));
  t.keys({"Down", "Enter"});
  EXPECT_TRUE(
      t.wait_for("Failed to connect to bucket 'fifo-bucket': Cannot read AWS config file '" +
                 config.string() + "': not a regular file"));
  // Still alive and answering keys: the message goes, and F10 quits.
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_gone("Failed to connect"));
  t.keys({"F10"});
  ASSERT_TRUE(ends(config));
  EXPECT_EQ(slurp(status_file()), "0\n");
}

}  // namespace
}  // namespace kel::testing
