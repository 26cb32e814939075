// The metadata editor in the real kel binary, in tmux, against the gateway: open a bucket from
// its configuration, F9 then F3 on an object, add a user entry and save; boto3 sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/application/tmux_session.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

void write_private(const fs::path& p, const std::string& data, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
}

TEST(MetadataEditorEndToEnd, AddsAUserEntryFromTheKeyboard) {
  const S3Server& server = s3_server();
  const std::string bucket = make_bucket("meta-e2e");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) +
           ", Key='obj.txt', Body=b'o', ContentType='text/plain')");

  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  write_private(home / ".aws" / "credentials", "[default]\n", 0600);
  write_private(home / ".config" / "kel" / "config.json",
                R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
                    R"(","region":"us-east-1","endpoint_url":")" + server.s3_endpoint +
                    R"(","path_style":true}]}]})",
                0600);
  write_private(tmp.path() / "run.sh",
                "#!/bin/sh\nexport HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                    (home / ".config").string() + "'\nexport AWS_ACCESS_KEY_ID='" +
                    server.access_key + "' AWS_SECRET_ACCESS_KEY='" + server.secret_key +
                    "'\nexport AWS_CONFIG_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true"
                    " TERM=xterm-256color\ncd '" +
                    tmp.path().string() + "'\n'" + std::string(KEL_BINARY) + "'\nsleep 60\n",
                0700);

  TmuxSession t((tmp.path() / "run.sh").string(), 120, 36);
  ASSERT_TRUE(t.wait_for("S3 Storage"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("default"));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for(bucket));
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.wait_for("obj.txt"));
  t.keys({"Down", "F9"});
  ASSERT_TRUE(t.wait_for("Meta Edit"));
  t.keys({"F3"});
  ASSERT_TRUE(t.wait_for("S3 Metadata Editor"));
  ASSERT_TRUE(t.wait_for("text/plain"));
  t.keys({"F7"});
  ASSERT_TRUE(t.wait_for("Adding User Key"));
  t.type("color");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("Editing - Enter to save"));
  t.type("blue");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("F2 Save All"));
  t.keys({"F2"});
  EXPECT_TRUE(t.wait_for("Saved 1 metadata entries"));
  EXPECT_TRUE(t.wait_gone("S3 Metadata Editor"));
  EXPECT_EQ(boto3_ok("h = s3.head_object(Bucket=" + py_str(bucket) +
                     ", Key='obj.txt')\nprint(h['Metadata'], h['ContentType'])"),
            "{'color': 'blue'} text/plain\n");
}

}  // namespace
}  // namespace kel::testing
