// The metadata editor in the real kel binary, in tmux, against the gateway: open a bucket from
// its configuration, F9 then F3 on an object, add a user entry and save; boto3 sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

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

// kel started on a configuration of `bucket` (on the gateway), with the editor open on its
// object "obj.txt" once its `loaded` text shows.
std::unique_ptr<TmuxSession> open_editor(const TempDir& tmp, const std::string& bucket,
                                         const std::string& loaded) {
  const S3Server& server = s3_server();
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

  auto t = std::make_unique<TmuxSession>((tmp.path() / "run.sh").string(), 120, 36);
  EXPECT_TRUE(t->wait_for("S3 Storage"));
  t->keys({"Down", "Enter"});
  EXPECT_TRUE(t->wait_for("default"));
  t->keys({"Down", "Enter"});
  EXPECT_TRUE(t->wait_for(bucket));
  t->keys({"Down", "Enter"});
  EXPECT_TRUE(t->wait_for("obj.txt"));
  t->keys({"Down", "F9"});
  EXPECT_TRUE(t->wait_for("Meta Edit"));
  t->keys({"F3"});
  EXPECT_TRUE(t->wait_for("S3 Metadata Editor"));
  EXPECT_TRUE(t->wait_for(loaded));
  return t;
}

// Writes "obj.txt" of `bucket` with boto3; `rest` holds further put_object arguments.
void put_obj(const std::string& bucket, const std::string& rest) {
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='obj.txt', " + rest + ")");
}

std::string head_of(const std::string& bucket) {
  return boto3_ok("h = s3.head_object(Bucket=" + py_str(bucket) +
                  ", Key='obj.txt')\nprint(s3.get_object(Bucket=" + py_str(bucket) +
                  ", Key='obj.txt')['Body'].read(), h['ContentType'], h['Metadata'])");
}

TEST(MetadataEditorEndToEnd, AddsAUserEntryFromTheKeyboard) {
  const std::string bucket = make_bucket("meta-e2e");
  put_obj(bucket, "Body=b'o', ContentType='text/plain'");
  TempDir tmp;
  auto t = open_editor(tmp, bucket, "text/plain");
  t->keys({"F7"});
  ASSERT_TRUE(t->wait_for("Adding User Key"));
  t->type("color");
  t->keys({"Enter"});
  ASSERT_TRUE(t->wait_for("Editing - Enter to save"));
  t->type("blue");
  t->keys({"Enter"});
  ASSERT_TRUE(t->wait_for("F2 Save All"));
  t->keys({"F2"});
  EXPECT_TRUE(t->wait_for("Saved 1 metadata entries"));
  EXPECT_TRUE(t->wait_gone("S3 Metadata Editor"));
  EXPECT_EQ(boto3_ok("h = s3.head_object(Bucket=" + py_str(bucket) +
                     ", Key='obj.txt')\nprint(h['Metadata'], h['ContentType'])"),
            "{'color': 'blue'} text/plain\n");
}

// Another client replaces the object while the editor is open: the save fails and the new
// object keeps its body and metadata; opened again on the new object, the editor saves.
TEST(MetadataEditorEndToEnd, ASaveOfAnObjectReplacedMeanwhileChangesNothing) {
  const std::string bucket = make_bucket("meta-stale");
  put_obj(bucket, "Body=b'old body', ContentType='text/plain', Metadata={'v': 'old'}");
  TempDir tmp;
  auto t = open_editor(tmp, bucket, "text/plain");
  put_obj(bucket, "Body=b'new body', ContentType='text/html', Metadata={'v': 'new'}");
  const std::string replaced = head_of(bucket);
  ASSERT_EQ(replaced, "b'new body' text/html {'v': 'new'}\n");
  // Rows: Content-Type, x-amz-meta-v. The value of v becomes "edited", and F2 saves.
  auto edit_and_save = [&] {
    t->keys({"Down", "F4"});
    ASSERT_TRUE(t->wait_for("Editing - Enter to save"));
    t->keys({"BSpace", "BSpace", "BSpace"});
    t->type("edited");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("MOD"));
    t->keys({"F2"});
  };
  edit_and_save();
  EXPECT_TRUE(t->wait_for("Failed to save metadata: Failed to update object metadata"));
  EXPECT_EQ(head_of(bucket), replaced);

  t->keys({"Escape"});
  ASSERT_TRUE(t->wait_gone("Failed to save metadata"));
  t->keys({"F3"});
  ASSERT_TRUE(t->wait_for("S3 Metadata Editor"));
  ASSERT_TRUE(t->wait_for("text/html"));
  edit_and_save();
  EXPECT_TRUE(t->wait_for("Saved 1 metadata entries"));
  EXPECT_EQ(head_of(bucket), "b'new body' text/html {'v': 'edited'}\n");
}

}  // namespace
}  // namespace kel::testing
