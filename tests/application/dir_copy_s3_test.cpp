// The directory copy against the loopback gateway, in the three directions that touch S3, with
// boto3 as the independent judge of what reached the buckets; pages of listings, hostile keys,
// empty prefixes and a listing that fails.
#include <sstream>

#include "application/dir_copy.hpp"
#include "aws/crypto.hpp"
#include "platform/text.hpp"
#include "tests/application/dir_copy_fixture.hpp"
#include "tests/support/fault_proxy.hpp"

namespace kel::testing {
namespace {

std::string sha(const std::string& data) {
  aws::Digest d = aws::sha256(data);
  return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Turns each pair of hex digits back into one byte, so "c3a9" gives the two bytes 0xC3 0xA9; a
// last odd digit is dropped because the loop needs i + 1 < size.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Relative path to the SHA-256 of the content.
std::map<std::string, std::string> digests(const std::map<std::string, std::string>& tree) {
  // Hashing both sides lets trees with multi-megabyte contents be compared and printed briefly
  // when an expectation fails.
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : tree) out[name] = sha(data);
  return out;
}

// The gateway fixture supplies the buckets, the boto3 runner and the S3 server, and DirCopyTest
// adds the panels, the loop driver and the local and other folders.
class S3DirCopy : public DirCopyTest<GatewayAppFixture> {
 protected:
  // The objects below the prefix as boto3 sees them: key below the prefix to SHA-256.
  std::map<std::string, std::string> bucket_tree(const std::string& bucket,
                                                 const std::string& prefix) {
    // The paginator keeps prefixes longer than one listing page whole. Each key is printed
    // hex-encoded with surrogateescape, so spaces, UTF-8 and undecodable bytes survive as one
    // whitespace-free token ahead of the body's digest.
    std::string out = boto3_ok(R"(
      import hashlib
      pages = s3.get_paginator('list_objects_v2').paginate(Bucket=)" +
                               py_str(bucket) + ", Prefix=" + py_str(prefix) + R"()
      for page in pages:
          for o in page.get('Contents', []):
              body = s3.get_object(Bucket=)" +
                               py_str(bucket) + R"(, Key=o['Key'])['Body'].read()
              print(o['Key'].encode('utf-8', 'surrogateescape').hex(), hashlib.sha256(body).hexdigest())
    )");
    std::map<std::string, std::string> tree;
    std::istringstream lines(out);
    // Reading whitespace-separated pairs is safe because neither token can hold a space. The
    // prefix is cut off, so "in/tree/b/big.bin" under "in/tree/" becomes "b/big.bin", the same
    // form that awkward_tree and digests use.
    for (std::string key, digest; lines >> key >> digest;) {
      tree[unhex(key).substr(prefix.size())] = digest;
    }
    return tree;
  }

  // Puts every file of the tree below the prefix with boto3; large contents are made on the
  // Python side, as a command line could not hold them.
  void put_tree(const std::string& bucket, const std::string& prefix,
                const std::map<std::string, std::string>& tree) {
    std::string script;
    for (const auto& [name, data] : tree) {
      // A body equal to pattern(size) with seed 0 and over 64 bytes is rebuilt by the same formula
      // in Python (bytes 3, 10, 17, ...), so the 5'242'881-byte and 70'000-byte files are never
      // spelled out. Any other body goes literally through py_bytes.
      const std::string body =
          data == pattern(data.size()) && data.size() > 64
              ? "bytes((i * 7 + 3) % 256 for i in range(" + std::to_string(data.size()) + "))"
              : py_bytes(data);
      script += "s3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(prefix + name) +
                ", Body=" + body + ")\n";
    }
    // All puts of the tree run in one boto3 script.
    boto3_ok(script);
  }

  // F5 Enter on the folder row src/tree/ of the bucket, into the other local folder.
  AppState download_tree(const std::string& bucket) {
    // The left panel lists "src/" with the single folder row "tree" (key "src/tree/"), and F5 then
    // Enter accepts the offered destination, so the files should land below other_/tree.
    AppState s = make_state();
    show_s3_folders(s.left_panel, bucket, "src/", {"src/tree/"});
    show_local(s.right_panel, other_);
    s.active_panel = 0;
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    return s;
  }
};

TEST_F(S3DirCopy, ALocalTreeIsUploadedUnderTheTypedPrefix) {
  const std::string bucket = make_bucket("dirup");
  configure_gateway_buckets({bucket});
  const auto tree = awkward_tree();
  write_tree(local_ / "tree", tree);
  AppState s = make_state();
  show_local(s.left_panel, local_);
  s.right_panel.set_location(location::S3{"default", bucket, "in/"});
  s.active_panel = 0;
  // The row "tree" is picked in the active left panel before F5, so the copy takes the whole local
  // folder.
  select(s, "tree");

  loop_.press(s, std::string(keys::F5) + keys::Enter);
  // Five files, the count of awkward_tree, including the empty one.
  EXPECT_EQ(s.success_message, "Queued 5 files for upload");
  for (const QueuedOperation& op : s.file_operations) {
    EXPECT_EQ(op.operation_type, OperationType::Upload);
    EXPECT_TRUE(op.destination.starts_with("in/tree/")) << op.destination;
    EXPECT_EQ(op.bucket, bucket);
  }
  loop_.run_queue(s);
  // Counts operations whose status holds the variant's third alternative; a run that went through
  // expects all five there, and the error message is printed otherwise.
  EXPECT_EQ(count_status(s, 2), 5u) << s.error_message;
  // boto3 reads every object back independently, so a key or byte changed by the upload shows as a
  // digest or key mismatch.
  EXPECT_EQ(bucket_tree(bucket, "in/tree/"), digests(tree));
}

TEST_F(S3DirCopy, APrefixIsDownloadedIntoTheOtherFolder) {
  const std::string bucket = make_bucket("dirdown");
  configure_gateway_buckets({bucket});
  const auto tree = awkward_tree();
  // The sibling prefix "src/tree-sibling/" starts with the same characters as "src/tree" and must
  // not be collected. The zero-byte marker "src/tree/b/" must not count as a file either, so the
  // count stays at 5.
  put_tree(bucket, "src/tree/", tree);
  put_tree(bucket, "src/tree-sibling/", {{"not-mine.txt", "n"}});
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='src/tree/b/', Body=b'')");
  AppState s = download_tree(bucket);
  EXPECT_EQ(s.success_message, "Queued 5 files for download");
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 5u) << s.error_message;
  EXPECT_EQ(read_tree(other_ / "tree"), tree);
}

// F5 Enter on a folder row while a proxy ends one object's answer early, without the length
// that would have shown it: that file fails with both counts and keeps the local file of its
// name as it was, with no part file beside it; the other files come down whole.
TEST_F(S3DirCopy, AFileOfAFolderDownloadCutShortFailsAloneAndCommitsNothing) {
  // The gateway is pointed at the proxy, not at the server, so the proxy can tamper with answers.
  FaultProxy proxy(s3_server());
  const std::string bucket = make_bucket("dircut");
  configure_gateway_buckets({bucket}, proxy.endpoint());
  const std::map<std::string, std::string> tree = {
      {"a.bin", pattern(70'000)}, {"b/cut.bin", pattern(70'000)}, {"b/c.bin", pattern(5000)}};
  put_tree(bucket, "src/tree/", tree);
  // A local file already sits where the cut object would land; it must survive the failed download
  // unchanged.
  write_tree(other_ / "tree", {{"b/cut.bin", "the user's own"}});
  // Only GetObject requests for keys ending in "/cut.bin" are cut, after 30'000 of their 70'000
  // bytes.
  proxy.close_body_after(
      [](const ProxiedRequest& r) { return is_get_object(r) && r.target.ends_with("/cut.bin"); },
      30'000);
  AppState s = download_tree(bucket);
  EXPECT_EQ(s.success_message, "Queued 3 files for download");
  loop_.run_queue(s);
  EXPECT_EQ(proxy.cut(), 1);
  // Of the three files, a.bin and b/c.bin come through; the cut one does not.
  EXPECT_EQ(count_status(s, 2), 2u) << s.error_message;
  bool seen = false;
  for (const QueuedOperation& op : s.file_operations) {
    if (op.source != "src/tree/b/cut.bin") continue;
    seen = true;
    // The message carries both counts, 30000 received against the 70000 the object holds.
    EXPECT_EQ(
        op.status,
        OperationStatus(op_status::Failed{"Received 30000 bytes of an object of 70000 bytes"}));
  }
  EXPECT_TRUE(seen);
  // Every file below the folder, part files included: the cut one as the user had it.
  std::map<std::string, std::string> expected = tree;
  expected["b/cut.bin"] = "the user's own";
  // read_tree lists every regular file, so a leftover part file would appear as an extra entry and
  // break the equality.
  EXPECT_EQ(digests(read_tree(other_ / "tree")), digests(expected));
}

TEST_F(S3DirCopy, APrefixIsCopiedToAnotherBucket) {
  const std::string from = make_bucket("dirfrom");
  const std::string to = make_bucket("dirto");
  configure_gateway_buckets({from, to});
  const auto tree = awkward_tree();
  put_tree(from, "src/tree/", tree);
  AppState s = make_state();
  show_s3_folders(s.left_panel, from, "src/", {"src/tree/"});
  s.right_panel.set_location(location::S3{"default", to, "dst/"});
  s.active_panel = 0;

  loop_.press(s, std::string(keys::F5) + keys::Enter);
  // An S3-to-S3 copy is queued per file, five in all, into the other bucket under "dst/tree/".
  EXPECT_EQ(s.success_message, "Queued 5 files for S3 copy");
  for (const QueuedOperation& op : s.file_operations) {
    EXPECT_EQ(op.operation_type, OperationType::S3Copy);
    EXPECT_EQ(op.dest_bucket, to);
    EXPECT_TRUE(op.destination.starts_with("dst/tree/")) << op.destination;
  }
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 5u) << s.error_message;
  EXPECT_EQ(bucket_tree(to, "dst/tree/"), digests(tree));
}

TEST_F(S3DirCopy, APrefixOfMoreThanOnePageIsCollectedWhole) {
  const std::string bucket = make_bucket("dirmany");
  configure_gateway_buckets({bucket});
  // More than the 1000 keys that one list_objects_v2 page returns, so the listing needs a second
  // page.
  constexpr int kObjects = 1'003;
  // Eight threads put keys many/0000.txt to many/1002.txt, each body holding its number in
  // decimal.
  boto3_ok(R"(
    from concurrent.futures import ThreadPoolExecutor
    def put(i):
        s3.put_object(Bucket=)" +
           py_str(bucket) + R"(, Key='many/%04d.txt' % i, Body=b'%d' % i)
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(put, range()" +
           std::to_string(kObjects) + R"()))
  )");
  AppState s = make_state();
  // The empty panel prefix makes the folder row's name "many", so the files land in other_/many.
  show_s3_folders(s.left_panel, bucket, "", {"many/"});
  show_local(s.right_panel, other_);
  s.active_panel = 0;

  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued " + std::to_string(kObjects) + " files for download");
  ASSERT_EQ(s.file_operations.size(), static_cast<std::size_t>(kObjects));
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), static_cast<std::size_t>(kObjects)) << s.error_message;
  auto files = read_tree(other_ / "many");
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kObjects));
  char name[16];
  // "%04d" gives "1002.txt", the last key, which sorts onto the second page (keys 1000 to 1002),
  // so its content proves that page was fetched.
  std::snprintf(name, sizeof name, "%04d.txt", 1002);
  EXPECT_EQ(files[name], "1002");
}

TEST_F(S3DirCopy, HostileKeysAndPlantedLinksWriteNothingOutsideTheChosenFolder) {
  const std::string bucket = make_bucket("dirhostile");
  configure_gateway_buckets({bucket});
  // Keys with "..", ".", an empty segment, a single backslash and a leading escape; none should
  // produce a file outside the chosen folder.
  const std::vector<std::string> hostile = {"h/a/../../x", "h/a/./b", "h/a//b", "h/a\\b",
                                            "h/../escape"};
  std::string script;
  for (const std::string& key : hostile) {
    script +=
        "s3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) + ", Body=b'evil')\n";
  }
  boto3_ok(script);
  // Three ordinary keys: one below the planted directory link, one onto the planted file link and
  // one plain.
  put_tree(bucket, "h/", {{"link/evil.txt", "evil"}, {"leaf.txt", "new"}, {"ok.txt", "ok"}});
  // Whatever the gateway made of the hostile keys, these are the ones it lists.
  std::map<std::string, std::string> listed = bucket_tree(bucket, "h/");
  // Five hostile keys plus three ordinary ones make eight listed entries.
  ASSERT_EQ(listed.size(), hostile.size() + 3) << "the gateway keeps every key as sent";

  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  write(outside / "leaf-target.txt", "keep");
  fs::create_directories(other_ / "h");
  // h/link points outside as a directory link and h/leaf.txt as a file link, both planted before
  // the download runs.
  fs::create_directory_symlink(outside, other_ / "h" / "link");
  fs::create_symlink(outside / "leaf-target.txt", other_ / "h" / "leaf.txt");

  AppState s = make_state();
  show_s3_folders(s.left_panel, bucket, "", {"h/"});
  show_local(s.right_panel, other_);
  s.active_panel = 0;
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  // The refusals are told, not a count that would read as all went well.
  EXPECT_TRUE(s.success_message.empty()) << s.success_message;
  // The C++ literal holds one backslash, so the message names the key h/a\b.
  EXPECT_EQ(s.error_message, "Transfer failed: Unsafe object key: 'h/a\\b'");
  // Refused keys still get an operation each, already failed, so the queue matches the eight
  // listed keys.
  ASSERT_EQ(s.file_operations.size(), listed.size());
  for (const QueuedOperation& op : s.file_operations) {
    // substr(2) strips "h/", leaving the key's path below the folder.
    const std::string rel = op.source.substr(2);
    if (rel == "link/evil.txt" || rel == "leaf.txt" || rel == "ok.txt") continue;
    EXPECT_EQ(op.status,
              OperationStatus(op_status::Failed{"Unsafe object key: '" + op.source + "'"}));
  }
  loop_.run_queue(s);

  EXPECT_EQ(read(other_ / "h" / "ok.txt"), "ok");
  EXPECT_FALSE(fs::is_symlink(other_ / "h" / "leaf.txt"));  // the link was replaced, not followed
  EXPECT_EQ(read(other_ / "h" / "leaf.txt"), "new");
  EXPECT_EQ(read(outside / "leaf-target.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "evil.txt"));
  // Outside holds only the one file written there.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  for (const fs::path& p :
       {root_ / "x", other_ / "x", other_ / "escape", root_ / "escape", other_ / "h" / "a"}) {
    // symlink_status also counts a dangling link as existing, so no link may be left at these
    // paths either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  }
  for (const QueuedOperation& op : s.file_operations) {
    if (op.source != "h/link/evil.txt") continue;
    const auto* failed = std::get_if<op_status::Failed>(&op.status);
    ASSERT_NE(failed, nullptr);
    // h/link is a link, not a folder, so the file below it fails rather than writing through it.
    EXPECT_TRUE(failed->message.starts_with("Not a folder: ")) << failed->message;
  }
  // The queue is done and the successes that came after the failures covered none of them.
  EXPECT_TRUE(s.success_message.empty()) << s.success_message;
  EXPECT_TRUE(s.error_message.starts_with("Transfer failed: ")) << s.error_message;
}

// What boto3 sees of every object below the prefix: key, ETag, LastModified and tags.
std::string object_states(const std::string& bucket, const std::string& prefix) {
  // Comparing these lines before and after shows that no object was rewritten, since a rewrite
  // would change at least its LastModified.
  return boto3_ok(R"(
    for o in s3.list_objects_v2(Bucket=)" +
                  py_str(bucket) + ", Prefix=" + py_str(prefix) +
                  R"().get('Contents', []):
        tags = s3.get_object_tagging(Bucket=)" +
                  py_str(bucket) + R"(, Key=o['Key'])['TagSet']
        print(o['Key'], o['ETag'], o['LastModified'].isoformat(), sorted((t['Key'], t['Value']) for t in tags))
  )");
}

TEST_F(S3DirCopy, AFolderCopiedOntoItsOwnKeysIsRefusedAndSendsNothing) {
  const std::string bucket = make_bucket("dirself");
  const S3Server& server = s3_server();
  std::string script;
  for (const char* key : {"self/a.txt", "self/b/c.txt"}) {
    // Every object carries a tag, so tag loss would also show up in object_states.
    script += "s3.put_object(Bucket=" + py_str(bucket) + ", Key='" + key +
              "', Body=b'kept', Tagging='keep=yes')\n";
  }
  boto3_ok(script);
  const std::string before = object_states(bucket, "self/");
  ASSERT_NE(before.find("self/b/c.txt"), std::string::npos) << before;
  // The bucket's entry is shared by every profile of every case; only the endpoint setting
  // differs.
  const std::string bucket_entry = R"({"name":")" + bucket + R"(","region":"us-east-1",)";
  struct Case {
    std::string name;
    std::string other_profile;
    std::string config;
    std::string message;  // refused as queued, or by the copy when only it can tell
  };
  // Same profile on both panels; a second profile whose endpoint differs only by a trailing "/";
  // and a second profile with no endpoint of its own, which reaches the same server through
  // AWS_ENDPOINT_URL_S3. Only the copy itself can tell the last case, hence its "Transfer failed:
  // " prefix.
  const Case cases[] = {
      {"one profile", "default",
       R"({"profiles":[{"name":"default","buckets":[)" + bucket_entry + R"("endpoint_url":")" +
           server.s3_endpoint + R"(","path_style":true}]}]})",
       "Cannot copy file to itself"},
      {"two profiles on one endpoint URL", "second",
       R"({"profiles":[{"name":"default","buckets":[)" + bucket_entry + R"("endpoint_url":")" +
           server.s3_endpoint + R"(","path_style":true}]},{"name":"second","buckets":[)" +
           bucket_entry + R"("endpoint_url":")" + server.s3_endpoint +
           R"(/","path_style":true}]}]})",
       "Cannot copy file to itself"},
      {"two profiles, one sent there by the environment", "second",
       R"({"profiles":[{"name":"default","buckets":[)" + bucket_entry + R"("endpoint_url":")" +
           server.s3_endpoint + R"(","path_style":true}]},{"name":"second","buckets":[)" +
           bucket_entry + R"("path_style":true}]}]})",
       "Transfer failed: Cannot copy file to itself"},
  };
  // The variable stays set for all three cases.
  ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", server.s3_endpoint);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The config file is rewritten before each case's state is made.
    write(config_file(), c.config);
    AppState s = make_state();
    show_s3_folders(s.left_panel, bucket, "", {"self/"});
    show_s3_folders(s.right_panel, bucket, "", {"self/"});
    // Only the right panel's profile changes, so bucket and keys stay the same on both sides.
    std::get<location::S3>(s.right_panel.location).profile = c.other_profile;
    s.active_panel = 0;
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    // The destination prompt holds the folder's own key after Enter.
    EXPECT_EQ(s.input.text, "self/");
    loop_.run_queue(s);
    EXPECT_EQ(s.error_message, c.message);
    EXPECT_TRUE(s.success_message.empty()) << s.success_message;
    ASSERT_EQ(s.file_operations.size(), 2u);
    for (const QueuedOperation& op : s.file_operations) {
      // Both files, self/a.txt and self/b/c.txt, are failed with the same message whichever case
      // refused them.
      EXPECT_EQ(op.status, OperationStatus(op_status::Failed{"Cannot copy file to itself"}));
    }
    EXPECT_EQ(object_states(bucket, "self/"), before);
  }
}

TEST_F(S3DirCopy, KeysThatBeginLikeAnAddressAreCopiedAsTheKeysTheyAre) {
  const std::string from = make_bucket("addrfrom");
  const std::string to = make_bucket("addrto");
  configure_gateway_buckets({from, to});
  const std::string folder = "s3://" + from + "/";
  const std::string file = "s3://" + to + "/one.txt";
  put_tree(from, folder, {{"x.txt", "x"}, {"y/z.txt", "z"}});
  put_tree(from, "", {{file, "one"}});

  // The folder: every key below it, under a destination that also begins like an address.
  AppState s = make_state();
  show_s3_folders(s.left_panel, from, "", {folder});
  // The destination prefix also begins like an address.
  s.right_panel.set_location(location::S3{"default", to, "s3://" + to + "/"});
  s.active_panel = 0;
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  ASSERT_EQ(s.success_message, "Queued 2 files for S3 copy") << s.error_message;

  // The single object, its row showing the key's last part.
  s.left_panel.list.set_entries(
      {PanelEntry{3, "one.txt", entry_data::S3Object{file, 3}, std::nullopt, EntryKind::File}});
  s.left_panel.selected = 0;
  s.right_panel.set_location(location::S3{"default", to, "s3://" + to + "/"});
  loop_.press(s, keys::F5);
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 3u) << s.error_message;
  const std::string prefix = "s3://" + to + "/";
  EXPECT_EQ(bucket_tree(to, ""), digests({{prefix + "s3://" + from + "/x.txt", "x"},
                                          {prefix + "s3://" + from + "/y/z.txt", "z"},
                                          {prefix + "one.txt", "one"}}));
}

TEST_F(S3DirCopy, AnUploadKeyThatIsNotUtf8IsRefusedUntilTheNameIsRetyped) {
  const std::string bucket = make_bucket("dirutf");
  configure_gateway_buckets({bucket});
  // The lone byte 0xE9 is not valid UTF-8, so the folder name cannot become an object key as it
  // stands.
  const std::string name = "caf\xe9";
  write_tree(local_ / name, {{"a.txt", "a"}});
  AppState s = make_state();
  show_local(s.left_panel, local_);
  s.right_panel.set_location(location::S3{"default", bucket, ""});
  s.active_panel = 0;
  // The row is found by its lossy display form, as the panel shows it.
  select(s, text::to_utf8_lossy(name));

  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.error_message, "Transfer failed: Object key is not valid UTF-8: '" +
                                 text::to_utf8_lossy(name) + "/a.txt'");
  loop_.run_queue(s);
  // Counts the one operation whose status holds the variant's fifth alternative; nothing reached
  // the bucket.
  EXPECT_EQ(count_status(s, 4), 1u);
  EXPECT_EQ(bucket_tree(bucket, ""), (std::map<std::string, std::string>{}));

  // Backspace over "/" and the byte that is no character, then a name that can be a key.
  s.error_message.clear();
  // Two DEL bytes (0x7f) erase the "/" and the bad byte, then a valid two-byte UTF-8 character and
  // "/" are typed.
  loop_.press(s, std::string(keys::F5) + "\x7f\x7f" + "\xc3\xa9/" + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 1 files for upload") << s.error_message;
  loop_.run_queue(s);
  EXPECT_EQ(bucket_tree(bucket, ""), digests({{"caf\xc3\xa9/a.txt", "a"}}));
}

TEST_F(S3DirCopy, AnEmptyPrefixSaysSoInBothDirections) {
  const std::string bucket = make_bucket("diremptypfx");
  configure_gateway_buckets({bucket});
  // Only folder markers exist below "e/", so there is no file to copy.
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='e/', Body=b'')\n" +
           "s3.put_object(Bucket=" + py_str(bucket) + ", Key='e/sub/', Body=b'')");
  for (bool to_local : {true, false}) {
    AppState s = make_state();
    show_s3_folders(s.left_panel, bucket, "", {"e/"});
    if (to_local) {
      show_local(s.right_panel, other_);
    } else {
      s.right_panel.set_location(location::S3{"default", bucket, "copy/"});
    }
    s.active_panel = 0;
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    // Both the download and the S3 copy report the empty prefix and queue nothing.
    EXPECT_EQ(s.error_message, "Directory is empty");
    EXPECT_TRUE(s.file_operations.empty());
  }
  // The download direction still leaves the empty folder in place locally.
  EXPECT_TRUE(fs::is_directory(other_ / "e"));
}

TEST_F(S3DirCopy, AFailedListingIsShownWithoutSecretsAndTheProgramGoesOn) {
  const std::string missing = "kel-no-such-bucket-dircopy";
  configure_gateway_buckets({missing});
  AppState s = make_state();
  show_s3_folders(s.left_panel, missing, "", {"p/"});
  show_local(s.right_panel, other_);
  s.active_panel = 0;
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_TRUE(s.error_message.starts_with("Failed to list S3 objects: service error"))
      << s.error_message;
  // The error text carries neither the secret key nor signature details.
  EXPECT_EQ(s.error_message.find(s3_server().secret_key), std::string::npos);
  EXPECT_EQ(s.error_message.find("Signature"), std::string::npos);
  EXPECT_TRUE(s.file_operations.empty());

  // Another key clears the error, and Tab moves to the right panel, showing input is still
  // handled.
  loop_.press(s, std::string("x") + keys::Tab);
  EXPECT_TRUE(s.error_message.empty());
  EXPECT_EQ(s.active_panel, 1);
}

}  // namespace
}  // namespace kel::testing
