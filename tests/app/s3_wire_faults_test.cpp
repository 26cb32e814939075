// The gateway behind a proxy that answers for it or ignores ranges, driven through the keys: a
// rename whose copy was answered "200 OK" without a copy result keeps its source, a listing of
// another shape is an error rather than an empty folder, and a preview through a server that
// sends whole objects for ranges keeps no more than its window (pictures, which ask for the
// whole object, still load).
#include <chrono>
#include <thread>

#include "app/handlers/preview/image.hpp"
#include "gateway_fixture.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tui/image_codec.hpp"

namespace kel::testing {
namespace {

using tui::Key;
using tui::KeyCode;

constexpr std::size_t kOverSingleCopy = 5'242'881;  // copied in parts

class WireFaults : public GatewayAppFixture {
 protected:
  void SetUp() override {
    GatewayAppFixture::SetUp();
    proxy_.emplace(s3_server());
  }
  void TearDown() override {
    proxy_.reset();
    GatewayAppFixture::TearDown();
  }

  FaultProxy& proxy() { return *proxy_; }

  // A state whose left panel shows the bucket, reached through the proxy as a user gets there.
  AppState in_bucket(const std::string& bucket) {
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
                             R"(","region":"us-east-1","endpoint_url":")" + proxy_->endpoint() +
                             R"(","path_style":true}]}]})");
    AppState s = make_state();
    for (const std::string& row : {std::string("S3 Storage"), std::string("default"), bucket}) {
      select(s, row);
      press(s, KeyCode(Key::Enter));
    }
    settle_listing(s);
    return s;
  }
  static void settle_listing(AppState& s) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (s.pending_listing && !s.poll_s3_listing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(s.pending_listing) << "listing did not finish";
  }
  static bool settle_image(AppState& s) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      if (poll_image_load(s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The keys and sizes of the bucket, as boto3 sees them on the gateway itself.
  static std::string objects(const std::string& bucket) {
    return boto3_ok("print(sorted((o['Key'], o['Size']) for o in s3.list_objects_v2(Bucket=" +
                    py_str(bucket) + ").get('Contents', [])))");
  }

  std::optional<FaultProxy> proxy_;
};

TEST_F(WireFaults, RenameKeepsItsSourceWhenTheCopyAnswerHoldsNoCopy) {
  struct Case {
    const char* what;
    std::size_t size;
    FaultProxy::Match match;
    std::string answer;
    std::string error;
  };
  const std::string error_doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Error><Code>AccessDenied</Code>"
      "<Message>no</Message></Error>";
  const std::vector<Case> cases = {
      {"empty", 10, is_copy_object, ok_answer(""), "Failed to copy object"},
      {"foo", 10, is_copy_object, ok_answer("<Foo/>"), "Failed to copy object"},
      {"noetag", 10, is_copy_object,
       ok_answer("<CopyObjectResult><LastModified>2024-01-02T00:00:00Z</LastModified>"
                 "</CopyObjectResult>"),
       "Failed to copy object"},
      {"error", 10, is_copy_object, ok_answer(error_doc), "Failed to copy object"},
      {"part", kOverSingleCopy, is_upload_part_copy, ok_answer("<Foo/>"),
       "Failed to copy part 1: response error"},
      {"complete", kOverSingleCopy, is_complete_multipart,
       ok_answer("<CompleteMultipartUploadResult><Location>l</Location>"
                 "</CompleteMultipartUploadResult>"),
       "Failed to complete multipart copy"},
  };
  const std::string bucket = make_bucket("rename faults");
  std::string script = "import hashlib\n";
  for (const Case& c : cases) {
    script += "s3.put_object(Bucket=" + py_str(bucket) + ", Key='" + c.what + "', Body=b'x' * " +
              std::to_string(c.size) + ")\n";
  }
  boto3_ok(script);
  const std::string before = objects(bucket);
  AppState s = in_bucket(bucket);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proxy().forward_all();
    proxy().answer(c.match, c.answer);
    const int answered = proxy().answered();
    select(s, c.what);
    press(s, KeyCode::function(6));  // Rename
    press(s, KeyCode(Key::End));
    type_keys(s, ".renamed");
    press(s, KeyCode(Key::Enter));
    EXPECT_GT(proxy().answered(), answered);  // the fault was met
    EXPECT_EQ(s.error_message, c.error);
    EXPECT_TRUE(s.success_message.empty()) << s.success_message;
    press(s, KeyCode(Key::Enter));  // dismisses the error
    press(s, KeyCode(Key::Esc));    // leaves the prompt
  }
  // Every source is where it was, and no copy appeared.
  EXPECT_EQ(objects(bucket), before);
}

TEST_F(WireFaults, ListingOfAnotherShapeIsAnErrorNotAnEmptyFolder) {
  const std::string bucket = make_bucket("listing shape");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='kept.txt', Body=b'k')");
  for (const std::string& body : {std::string(""), std::string("<Foo/>"),
                                  std::string("<ListBucketResult><Bar/></ListBucketResult>")}) {
    SCOPED_TRACE(body);
    proxy().forward_all();
    proxy().answer(is_list_objects, ok_answer(body));
    AppState s = in_bucket(bucket);
    EXPECT_EQ(s.error_message, "Failed to list objects in bucket '" + bucket + "': response error");
    EXPECT_FALSE(std::holds_alternative<location::S3>(s.left_panel.location));
  }
  proxy().forward_all();
  AppState s = in_bucket(bucket);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "kept.txt"}));
}

// A server that ignores Range sends the whole object for the preview's first window. A small
// object is all of the window and opens; a large one fails once its head says how large, and the
// client reads (and the proxy manages to write) only a sliver of it.
TEST_F(WireFaults, PreviewThroughAServerThatIgnoresRangeKeepsOnlyItsWindow) {
  constexpr std::size_t kLarge = 96u << 20;
  const std::string bucket = make_bucket("ignored range");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) +
           ", Key='small.txt', Body=b'first\\nsecond\\n')\n"
           "s3.put_object(Bucket=" +
           py_str(bucket) + ", Key='large.txt', Body=b'line of text\\n' * " +
           std::to_string(kLarge / 13) + ")\n");
  AppState s = in_bucket(bucket);
  proxy().ignore_range();

  select(s, "small.txt");
  press(s, KeyCode::function(3));  // View
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.text_preview->text, "first\nsecond\n");
  EXPECT_EQ(s.mode, AppMode::TextPreview);
  press(s, KeyCode(Key::Esc));

  const std::uint64_t before = proxy().bytes_to_clients();
  select(s, "large.txt");
  press(s, KeyCode::function(3));
  EXPECT_EQ(s.error_message, "Cannot preview file: Failed to get object range");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_LT(proxy().bytes_to_clients() - before, kLarge / 2);
  // The range did go out, and was taken off on the way.
  bool ranged = false;
  for (const ProxiedRequest& r : proxy().requests()) {
    if (r.header("range") == "bytes=0-102399") ranged = true;
  }
  EXPECT_TRUE(ranged);
}

TEST_F(WireFaults, PictureThroughAServerThatIgnoresRangeStillLoads) {
  tui::Picture p{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200)};
  auto png = tui::encode_png(p);
  ASSERT_TRUE(png.has_value());
  const std::string bucket = make_bucket("ignored range pictures");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) +
           ", Key='dot.png', Body=" + py_bytes(std::string(png->begin(), png->end())) + ")");
  AppState s = in_bucket(bucket);
  proxy().ignore_range();
  select(s, "dot.png");
  press(s, KeyCode::function(3));
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->dimensions, (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
}

}  // namespace
}  // namespace kel::testing
