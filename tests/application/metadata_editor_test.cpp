// The metadata editor against the gateway, driven the way a user drives it: F3 in advanced mode
// through the function-key handler, then keys through the event loop's own input decoder.
// What it saved is read back with boto3.
#include "application/metadata_editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "application/function_key_handler.hpp"
#include "tests/app/gateway_fixture.hpp"
#include "tests/application/key_pipe.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tui/backend.hpp"

namespace kel::testing {
namespace {

using namespace std::string_literals;

// Where the objects live: a folder whose name needs every kind of percent-encoding, and a
// doubled slash, so that a copy source built wrongly would miss the object.
const std::string kPrefix = "s p+a%c \xc3\xa9//";

class MetadataEditor : public GatewayAppFixture {
 protected:
  void SetUp() override {
    GatewayAppFixture::SetUp();
    auto t = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{100, 30}));
    ASSERT_TRUE(t);
    terminal_.emplace(std::move(*t));
    bucket_ = make_bucket("meta");
    const S3Server& server = s3_server();
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket_ +
                             R"(","region":"us-east-1","endpoint_url":")" + server.s3_endpoint +
                             R"(","path_style":true,"base_prefix":)" + json_str(kPrefix) + "}]}]}");
  }

  static std::string json_str(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' || c == '\\' ? "\\"s + c : std::string(1, c);
    return out + "\"";
  }

  // The state on the bucket's start folder, listed, with `name` selected, in advanced mode.
  AppState open_on(const std::string& name) {
    AppState s = make_state();
    Result<void> connected = s.connect_bucket("default", bucket_);
    EXPECT_TRUE(connected.has_value());
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
      if (s.poll_s3_listing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(s.pending_listing) << "listing did not finish";
    EXPECT_EQ(s.error_message, "");
    select(s, name);
    s.advanced_mode = true;
    return s;
  }

  // F3, then the editor reads `keys` until it closes.
  void edit(AppState& s, std::string_view keys) {
    KeyPipe pipe;
    pipe.send_all(keys);
    EXPECT_TRUE(handle_function_key(*terminal_, pipe.input(), s, 3));
  }

  std::string head(const std::string& key) {
    return boto3_ok("h = s3.head_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(key) +
                    ")\n"
                    "out = {k: h.get(k) for k in ('ContentType', 'CacheControl',\n"
                    "    'ContentDisposition', 'ContentEncoding', 'ContentLanguage',\n"
                    "    'WebsiteRedirectLocation', 'Metadata', 'StorageClass',\n"
                    "    'ServerSideEncryption', 'ETag')}\n"
                    "out['Expires'] = h['ResponseMetadata']['HTTPHeaders'].get('expires')\n"
                    "print(json.dumps(out, sort_keys=True))\n");
  }

  std::string body(const std::string& key) {
    return boto3_ok("sys.stdout.write(s3.get_object(Bucket=" + py_str(bucket_) +
                    ", Key=" + py_str(key) + ")['Body'].read().decode())");
  }

  std::string screen() { return static_cast<tui::MemoryBackend&>(terminal_->backend()).output; }

  std::optional<tui::Terminal> terminal_;
  std::string bucket_;
};

TEST_F(MetadataEditor, EditsAddsRemovesAndSavesOntoTheObjectItself) {
  const std::string name = "file +%\xc3\xa9.txt";
  const std::string key = kPrefix + name;
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(key) +
           ", Body=b'body bytes', ContentType='text/plain', CacheControl='max-age=60',"
           " Metadata={'alpha': '1', 'beta': '2'})");
  const std::string before = head(key);
  AppState s = open_on(name);

  using namespace keys;
  // Rows as loaded: Content-Type, Cache-Control, x-amz-meta-alpha, x-amz-meta-beta.
  const std::string presses =
      std::string(Down) + std::string(F4) + "\x7f\x7f" + "120" + std::string(Enter) +  // edit
      std::string(F7) + "Gamma" + std::string(Enter) + "3" + std::string(Enter) +      // add user
      std::string(F7) + "Gamma" + std::string(Enter) + "4" + std::string(Enter) +      // same name
      std::string(F7) + std::string(Tab) + std::string(Down) + std::string(Down) +     // system
      std::string(Enter) + "attachment" + std::string(Enter) +
      // Rows now: CT, CC, alpha, beta, Gamma, Gamma, Content-Disposition; remove alpha.
      std::string(Up) + std::string(Up) + std::string(Up) + std::string(Up) + std::string(F8) +
      std::string(F2);
  edit(s, presses);
  EXPECT_EQ(s.error_message, "");
  EXPECT_EQ(s.success_message, "Saved 4 metadata entries");
  EXPECT_NE(screen().find("S3 Metadata Editor"), std::string::npos);

  const std::string after = head(key);
  EXPECT_NE(after.find(R"("CacheControl": "max-age=120")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("ContentDisposition": "attachment")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("ContentType": "text/plain")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("Metadata": {"beta": "2", "gamma": "4"})"), std::string::npos) << after;
  EXPECT_EQ(body(key), "body bytes");
  // The copy onto itself leaves the content, its storage class and its encryption alone.
  for (const char* field : {"\"ETag\"", "\"StorageClass\"", "\"ServerSideEncryption\""}) {
    auto pick = [&](const std::string& json) {
      auto at = json.find(field);
      return at == std::string::npos ? std::string() : json.substr(at, json.find(',', at) - at);
    };
    EXPECT_EQ(pick(after), pick(before)) << field;
  }
}

TEST_F(MetadataEditor, RemovalsAloneAreSaved) {
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(kPrefix + "r.txt") +
           ", Body=b'r', ContentType='text/plain', Metadata={'gone': 'x', 'kept': 'y'})");
  AppState s = open_on("r.txt");
  // Rows: Content-Type, x-amz-meta-gone, x-amz-meta-kept.
  edit(s, std::string(keys::Down) + std::string(keys::F8) + std::string(keys::F2));
  EXPECT_EQ(s.error_message, "");
  EXPECT_EQ(s.success_message, "Saved 0 metadata entries");
  EXPECT_NE(head(kPrefix + "r.txt").find(R"("Metadata": {"kept": "y"})"), std::string::npos);
}

// A name that is no header token, and an Expires that is no HTTP date, fail the save, and the
// object keeps the metadata it had.
TEST_F(MetadataEditor, UnsendableEntriesFailTheSaveAndLeaveTheObjectAlone) {
  const std::string key = kPrefix + "u.txt";
  boto3_ok("import datetime\ns3.put_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(key) +
           ", Body=b'u', ContentType='text/plain', Metadata={'keep': 'me'},"
           " Expires=datetime.datetime(2030, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc))");
  const std::string before = head(key);
  ASSERT_NE(before.find("Wed, 02 Jan 2030 03:04:05 GMT"), std::string::npos) << before;
  using namespace keys;
  struct Case {
    std::string presses;
    std::string message;
  };
  const Case cases[] = {
      {std::string(F7) + "bad name" + std::string(Enter) + "v" + std::string(Enter) +
           std::string(F2),
       "Failed to save metadata: invalid metadata name or value"},
      // Rows: Content-Type, Expires, x-amz-meta-keep.
      {std::string(Down) + std::string(F4) + "soon" + std::string(Enter) + std::string(F2),
       "Failed to save metadata: invalid Expires date"},
  };
  for (const Case& c : cases) {
    AppState s = open_on("u.txt");
    edit(s, c.presses);
    EXPECT_EQ(s.error_message, c.message);
    EXPECT_EQ(s.success_message, "");
    EXPECT_EQ(head(key), before);
  }
}

// What the save puts on the wire, seen through a relay in front of the gateway: a typed name
// goes out as typed, upper case and all, and the copy is bound to the ETag exactly as the
// HeadObject gave it, quotes included (under the documented header and the one Ceph reads).
// Two names that differ only in case go out as two headers; this gateway refuses such a
// request, and the object stays as it was.
TEST_F(MetadataEditor, TypedNamesGoOutAsTypedAndTheCopyIsBoundToTheETagRead) {
  const std::string key = kPrefix + "w.txt";
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(key) +
           ", Body=b'w', ContentType='text/plain')");
  const std::string etag = boto3_ok("sys.stdout.write(s3.head_object(Bucket=" + py_str(bucket_) +
                                    ", Key=" + py_str(key) + ")['ETag'])");
  ASSERT_TRUE(etag.starts_with('"')) << etag;
  TcpRelay relay(s3_server().port);
  write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket_ +
                           R"(","region":"us-east-1","endpoint_url":")" + relay.endpoint() +
                           R"(","path_style":true,"base_prefix":)" + json_str(kPrefix) + "}]}]}");
  // The head of the last CopyObject sent, its lines each ended by CRLF.
  auto last_copy = [&] {
    const std::string sent = relay.sent();
    const std::size_t put = sent.rfind("PUT /");
    if (put == std::string::npos) return std::string();
    return sent.substr(put, sent.find("\r\n\r\n", put) - put) + "\r\n";
  };
  using namespace keys;
  using ::testing::HasSubstr;

  AppState s = open_on("w.txt");
  edit(s, std::string(F7) + "Color" + std::string(Enter) + "red" + std::string(Enter) +
              std::string(F2));
  EXPECT_EQ(s.error_message, "");
  EXPECT_EQ(s.success_message, "Saved 1 metadata entries");
  std::string copy = last_copy();
  EXPECT_THAT(copy, HasSubstr("\r\nx-amz-meta-Color: red\r\n")) << copy;
  EXPECT_THAT(copy, HasSubstr("\r\nx-amz-copy-source-if-match: " + etag + "\r\n")) << copy;
  EXPECT_THAT(copy, HasSubstr("\r\nx-amz-copy-if-match: " + etag + "\r\n")) << copy;
  const std::string saved = head(key);
  EXPECT_NE(saved.find(R"("Metadata": {"color": "red"})"), std::string::npos) << saved;

  AppState again = open_on("w.txt");
  edit(again, std::string(F7) + "Tag" + std::string(Enter) + "a" + std::string(Enter) +
                  std::string(F7) + "TAG" + std::string(Enter) + "b" + std::string(Enter) +
                  std::string(F2));
  copy = last_copy();
  EXPECT_THAT(copy, HasSubstr("\r\nx-amz-meta-Tag: a\r\n")) << copy;
  EXPECT_THAT(copy, HasSubstr("\r\nx-amz-meta-TAG: b\r\n")) << copy;
  EXPECT_EQ(again.error_message, "Failed to save metadata: Failed to update object metadata");
  EXPECT_EQ(head(key), saved);
}

TEST_F(MetadataEditor, AnObjectThatIsGoneCannotBeOpened) {
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(kPrefix + "g.txt") +
           ", Body=b'g')");
  AppState s = open_on("g.txt");
  boto3_ok("s3.delete_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(kPrefix + "g.txt") +
           ")");
  edit(s, "");
  EXPECT_EQ(s.error_message, "Metadata editor error: Failed to get object metadata");
  EXPECT_EQ(screen().find("S3 Metadata Editor"), std::string::npos);
}

}  // namespace
}  // namespace kel::testing
