// Copies and renames of objects above the single-request size keep what a single CopyObject
// keeps: content headers, Expires and user metadata, checked with boto3 on the gateway, and
// the part ranges of a two-part copy as they went over the wire.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "gateway_fixture.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"

namespace kel::testing {
namespace {

constexpr std::size_t kOneByteOver = 5'242'881;    // one byte above a single request
constexpr std::size_t kTwoCopyParts = 52'428'801;  // one byte into a second copy part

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

  std::optional<tui::Terminal> terminal_;
};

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

}  // namespace
}  // namespace kel::testing
