// Copies and renames of objects above the single-request size keep what a single CopyObject
// keeps: content headers, Expires and user metadata, checked with boto3 on the gateway, and
// the part ranges of a two-part copy as they went over the wire. A copy or rename whose source
// another client overwrites while a fault proxy holds one of its requests copies one version
// or nothing, and a rename never deletes the newer version.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "gateway_fixture.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"

namespace kel::testing {
namespace {

constexpr std::size_t kOneByteOver = 5'242'881;    // one byte above a single request
constexpr std::size_t kTwoCopyParts = 52'428'801;  // one byte into a second copy part
constexpr std::size_t kSingleCopy = 100'000;       // one CopyObject

// The headers and metadata every source object carries, and how boto3 prints them back.
constexpr const char* kPutArguments =
    "ContentType='image/png', CacheControl='max-age=60', "
    "ContentDisposition='attachment; filename=\"x.png\"', ContentEncoding='identity', "
    "ContentLanguage='de-CH', Expires='Wed, 21 Oct 2037 07:28:00 GMT', "
    "Metadata={'owner': 'alice', 'team': 'blue'}";
constexpr const char* kExpectedHead =
    "image/png|max-age=60|attachment; filename=\"x.png\"|identity|de-CH|"
    "Wed, 21 Oct 2037 07:28:00 GMT|{'owner': 'alice', 'team': 'blue'}";

class S3CopyMetadata : public GatewayAppFixture {
 protected:
  void SetUp() override {
    GatewayAppFixture::SetUp();
    credentials("[default]\n[other]\n");
  }
  void TearDown() override {
    terminal_.reset();  // before the environment it was made in
    GatewayAppFixture::TearDown();
  }

  // An object of random bytes with the headers of kPutArguments; returns its MD5.
  static std::string put_source(const std::string& bucket, const std::string& key,
                                std::size_t size) {
    return boto3_ok(
        "import hashlib\n"
        "body = os.urandom(" +
        std::to_string(size) + ")\ns3.put_object(Bucket=" + py_str(bucket) +
        ", Key=" + py_str(key) + ", Body=body, " + kPutArguments +
        ")\nprint(hashlib.md5(body).hexdigest(), end='')");
  }
  // The copy's headers as kExpectedHead lists them, then its size and MD5.
  static std::string copied(const std::string& bucket, const std::string& key) {
    return boto3_ok(
        "import hashlib\n"
        "h = s3.head_object(Bucket=" +
        py_str(bucket) + ", Key=" + py_str(key) +
        ")\n"
        "fields = [h.get('ContentType'), h.get('CacheControl'), h.get('ContentDisposition'),\n"
        "          h.get('ContentEncoding'), h.get('ContentLanguage'),\n"
        "          h.get('ResponseMetadata')['HTTPHeaders'].get('expires'),\n"
        "          str(dict(sorted(h.get('Metadata', {}).items())))]\n"
        "body = s3.get_object(Bucket=" +
        py_str(bucket) + ", Key=" + py_str(key) +
        ")['Body'].read()\n"
        "print('|'.join(str(f) for f in fields))\n"
        "print(len(body), hashlib.md5(body).hexdigest(), end='')");
  }
  static std::string expected(std::size_t size, const std::string& md5) {
    return std::string(kExpectedHead) + "\n" + std::to_string(size) + " " + md5;
  }

  // Opens the bucket of `profile` in the active panel, the way a user gets there.
  void open_bucket(AppState& s, const std::string& profile, const std::string& bucket) {
    s.active().set_location(location::Profiles{});
    s.active().list.set_entries(profile_entries(s.config.aws_profiles));
    select(s, profile);
    press(s, tui::KeyCode(tui::Key::Enter));
    select(s, bucket);
    press(s, tui::KeyCode(tui::Key::Enter));
    settle_listing(s);
  }
  static void settle_listing(AppState& s) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (s.pending_listing && !s.poll_s3_listing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(s.pending_listing) << "listing did not finish";
  }
  // Event-loop passes of the transfer step until the queue has no work left.
  void settle_queue(AppState& s) {
    auto idle = [&] {
      return !s.running_transfer && std::ranges::none_of(s.file_operations, [](const auto& op) {
        return std::holds_alternative<op_status::Queued>(op.status);
      });
    };
    if (!terminal_) {
      auto made = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{80, 24}));
      ASSERT_TRUE(made);
      terminal_.emplace(std::move(*made));
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    do {
      ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (!idle() && std::chrono::steady_clock::now() < give_up);
    ASSERT_TRUE(idle()) << "queue did not settle";
    settle_listing(s);                        // the re-read of the destination panel
    press(s, tui::KeyCode(tui::Key::Enter));  // dismisses the result message
  }

  // Event-loop passes of the transfer step until the proxy holds a request.
  void run_until_stalled(AppState& s, FaultProxy& proxy) {
    if (!terminal_) {
      auto made = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{80, 24}));
      ASSERT_TRUE(made);
      terminal_.emplace(std::move(*made));
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!proxy.wait_until_stalled(std::chrono::milliseconds(5))) {
      ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the request to hold never came";
    }
  }

  // The keys in the bucket and the multipart uploads left open in it, as boto3 sees them.
  static std::string keys_and_uploads(const std::string& bucket) {
    return boto3_ok("print(sorted(o['Key'] for o in s3.list_objects_v2(Bucket=" + py_str(bucket) +
                    ").get('Contents', [])), len(s3.list_multipart_uploads(Bucket=" +
                    py_str(bucket) + ").get('Uploads', [])), end='')");
  }

  std::optional<tui::Terminal> terminal_;
};

// Requests the proxy holds: a part copy of the given part, the CopyObject, and the HeadObject
// of the key after the first one (the rename's look before its delete).
FaultProxy::Match part_copy(int number) {
  return [number](const ProxiedRequest& r) {
    return is_upload_part_copy(r) &&
           r.target.find("partNumber=" + std::to_string(number) + "&") != std::string::npos;
  };
}
FaultProxy::Match second_head_of(const std::string& key) {
  auto heads = std::make_shared<std::atomic<int>>(0);
  return [heads, key](const ProxiedRequest& r) {
    return r.method == "HEAD" && r.target.ends_with("/" + key) && ++*heads == 2;
  };
}

TEST_F(S3CopyMetadata, RenameKeepsHeadersAndMetadataAndCopiesTheSecondPartRange) {
  const S3Server& server = s3_server();
  TcpRelay relay(server.port);
  const std::string bucket = make_bucket("mrename");
  configure_gateway_profiles({{"default", bucket}}, relay.endpoint());
  const std::string small_md5 = put_source(bucket, "over.bin", kOneByteOver);
  const std::string big_md5 = put_source(bucket, "two.bin", kTwoCopyParts);
  AppState s = make_state();
  open_bucket(s, "default", bucket);

  for (const char* name : {"over.bin", "two.bin"}) {
    select(s, name);
    press(s, tui::KeyCode::function(6));  // Rename
    press(s, tui::KeyCode(tui::Key::End));
    type_keys(s, ".renamed");
    press(s, tui::KeyCode(tui::Key::Enter));
    ASSERT_EQ(s.success_message, "File renamed successfully") << s.error_message;
    press(s, tui::KeyCode(tui::Key::Enter));
    settle_listing(s);
  }
  EXPECT_EQ(copied(bucket, "over.bin.renamed"), expected(kOneByteOver, small_md5));
  EXPECT_EQ(copied(bucket, "two.bin.renamed"), expected(kTwoCopyParts, big_md5));

  std::string sent = relay.sent();
  std::transform(sent.begin(), sent.end(), sent.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(sent.find("x-amz-copy-source-range: bytes=0-52428799\r\n"), std::string::npos);
  EXPECT_NE(sent.find("x-amz-copy-source-range: bytes=52428800-52428800\r\n"), std::string::npos);
  EXPECT_NE(sent.find("x-amz-copy-source-range: bytes=0-5242880\r\n"), std::string::npos);
  // Both uploads were created with the source's headers.
  std::size_t created = 0;
  for (std::size_t at = sent.find("?uploads"); at != std::string::npos;
       at = sent.find("?uploads", at + 1)) {
    const std::string head = sent.substr(at, sent.find("\r\n\r\n", at) - at);
    EXPECT_NE(head.find("\r\ncontent-type: image/png\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nx-amz-meta-owner: alice\r\n"), std::string::npos) << head;
    ++created;
  }
  EXPECT_EQ(created, 2u);
}

TEST_F(S3CopyMetadata, QueuedCopiesKeepHeadersAndMetadata) {
  const std::string from = make_bucket("mfrom");
  const std::string to = make_bucket("mto");
  const std::string far = make_bucket("mfar");  // reached through another profile
  configure_gateway_profiles({{"default", from}, {"default", to}, {"other", far}},
                             s3_server().s3_endpoint);
  const std::string small_md5 = put_source(from, "over.bin", kOneByteOver);
  const std::string big_md5 = put_source(from, "two.bin", kTwoCopyParts);
  AppState s = make_state();
  s.active_panel = 1;
  open_bucket(s, "default", to);
  s.active_panel = 0;
  open_bucket(s, "default", from);

  // Within one profile the service copies; across profiles the bytes pass through kel.
  for (const char* name : {"over.bin", "two.bin"}) {
    select(s, name);
    press(s, tui::KeyCode::function(5));  // Copy
    settle_queue(s);
  }
  s.active_panel = 1;
  open_bucket(s, "other", far);
  s.active_panel = 0;
  for (const char* name : {"over.bin", "two.bin"}) {
    select(s, name);
    press(s, tui::KeyCode::function(5));
    settle_queue(s);
  }
  ASSERT_EQ(s.file_operations.size(), 4u) << s.error_message;
  for (const auto& op : s.file_operations) {
    EXPECT_EQ(op.status, OperationStatus(op_status::Completed{})) << op.destination;
  }
  EXPECT_EQ(copied(to, "over.bin"), expected(kOneByteOver, small_md5));
  EXPECT_EQ(copied(to, "two.bin"), expected(kTwoCopyParts, big_md5));
  EXPECT_EQ(copied(far, "over.bin"), expected(kOneByteOver, small_md5));
  EXPECT_EQ(copied(far, "two.bin"), expected(kTwoCopyParts, big_md5));
}

// A queued copy whose source another client overwrites while it is copied fails saying so and
// leaves nothing behind: two parts held between them (the gateway copies parts of any version,
// the look before the completion sees the new one), and a single CopyObject held before it is
// sent (the gateway refuses its condition). No copy through this process takes its place.
TEST_F(S3CopyMetadata, AQueuedCopyOfASourceOverwrittenMeanwhileFailsAndLeavesNothing) {
  struct Case {
    const char* name;
    std::size_t size;
    FaultProxy::Match held;
  };
  const Case cases[] = {{"two parts", kTwoCopyParts, part_copy(2)},
                        {"one CopyObject", kSingleCopy, is_copy_object}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(s3_server());
    const std::string from = make_bucket("vfrom");
    const std::string to = make_bucket("vto");
    configure_gateway_profiles({{"default", from}, {"default", to}}, proxy.endpoint());
    put_source(from, "obj.bin", c.size);
    AppState s = make_state();
    s.active_panel = 1;
    open_bucket(s, "default", to);
    s.active_panel = 0;
    open_bucket(s, "default", from);

    proxy.stall(c.held);
    select(s, "obj.bin");
    press(s, tui::KeyCode::function(5));  // Copy
    run_until_stalled(s, proxy);
    const std::string newer = put_source(from, "obj.bin", c.size);
    proxy.release_stalled();
    settle_queue(s);

    ASSERT_EQ(s.file_operations.size(), 1u);
    EXPECT_EQ(s.file_operations[0].status,
              OperationStatus(op_status::Failed{"Source changed during the copy"}));
    EXPECT_EQ(keys_and_uploads(to), "[] 0");
    EXPECT_EQ(copied(from, "obj.bin"), expected(c.size, newer));
  }
}

// A rename whose source another client overwrites between two part copies fails as the copy
// does: no new key, no open upload, the newer version kept. One overwritten after its copy,
// before the delete, keeps both keys: the copy of the version renamed, and the newer version.
TEST_F(S3CopyMetadata, ARenameNeverDeletesAVersionItDidNotCopy) {
  struct Case {
    const char* name;
    std::size_t size;
    FaultProxy::Match held;
    const char* error;
    bool renamed_kept;
  };
  const Case cases[] = {
      {"between parts", kTwoCopyParts, part_copy(2), "Source changed during the copy", false},
      {"before the delete", kSingleCopy, second_head_of("obj.bin"),
       "Source changed during the rename: it was not deleted, both keys are kept", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(s3_server());
    const std::string bucket = make_bucket("vrename");
    configure_gateway_profiles({{"default", bucket}}, proxy.endpoint());
    const std::string older = put_source(bucket, "obj.bin", c.size);
    AppState s = make_state();
    open_bucket(s, "default", bucket);

    proxy.stall(c.held);
    select(s, "obj.bin");
    press(s, tui::KeyCode::function(6));  // Rename
    press(s, tui::KeyCode(tui::Key::End));
    type_keys(s, ".renamed");
    // The rename runs on the key press; the overwrite comes while the proxy holds it.
    std::thread overwrite([&] {
      if (!proxy.wait_until_stalled()) return;
      put_source(bucket, "obj.bin", c.size);
      proxy.release_stalled();
    });
    press(s, tui::KeyCode(tui::Key::Enter));
    overwrite.join();
    EXPECT_EQ(s.error_message, c.error);
    EXPECT_TRUE(s.success_message.empty()) << s.success_message;

    const std::string newer =
        boto3_ok("import hashlib\nprint(hashlib.md5(s3.get_object(Bucket=" + py_str(bucket) +
                 ", Key='obj.bin')['Body'].read()).hexdigest(), end='')");
    EXPECT_NE(newer, older);
    EXPECT_EQ(copied(bucket, "obj.bin"), expected(c.size, newer));
    if (c.renamed_kept) {
      EXPECT_EQ(keys_and_uploads(bucket), "['obj.bin', 'obj.bin.renamed'] 0");
      EXPECT_EQ(copied(bucket, "obj.bin.renamed"), expected(c.size, older));
    } else {
      EXPECT_EQ(keys_and_uploads(bucket), "['obj.bin'] 0");
    }
  }
}

}  // namespace
}  // namespace kel::testing
