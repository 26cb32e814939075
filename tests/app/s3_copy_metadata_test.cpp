// Copies and renames of objects above the single-request size keep what a single CopyObject
// keeps: content headers, Expires and user metadata, checked with boto3 on the gateway, and
// the part ranges of a two-part copy as they went over the wire. A copy or rename whose source
// another client overwrites while a fault proxy holds one of its requests copies one version
// or nothing, and a rename never deletes the newer version.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include "gateway_fixture.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/support/moto.hpp"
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

// Python for boto3 that writes `size` bytes made from `seed` to the key in one PutObject: the
// same seed gives the same bytes, and so the same ETag, again.
std::string put_seeded(const std::string& bucket, const std::string& key, std::size_t size,
                       int seed) {
  return "import random\ns3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) +
         ", Body=random.Random(" + std::to_string(seed) + ").randbytes(" + std::to_string(size) +
         "))\n";
}
// The same that writes the bytes of seed 1 once the clock is past the second of the key's
// Last-Modified, so that the write has another one (an HTTP date counts whole seconds).
std::string write_back(const std::string& bucket, const std::string& key, std::size_t size) {
  return "import time\nwritten = s3.head_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) +
         ")['LastModified'].timestamp()\n"
         "while time.time() < written + 1:\n  time.sleep(0.05)\n" +
         put_seeded(bucket, key, size, 1);
}
std::string delete_key(const std::string& bucket, const std::string& key) {
  return "s3.delete_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) + ")\n";
}
// What the key holds, as boto3 reads it: "seed <n>" when it is what put_seeded wrote with that
// seed and size, "gone" when there is no such key, "other" otherwise.
std::string holds(const S3Server& server, const std::string& bucket, const std::string& key,
                  std::size_t size, int seed) {
  return boto3_ok(server, "import random\ntry:\n  body = s3.get_object(Bucket=" + py_str(bucket) +
                              ", Key=" + py_str(key) +
                              ")['Body'].read()\nexcept s3.exceptions.NoSuchKey:\n  body = None\n"
                              "print('gone' if body is None else 'seed " +
                              std::to_string(seed) + "' if body == random.Random(" +
                              std::to_string(seed) + ").randbytes(" + std::to_string(size) +
                              ") else 'other', end='')");
}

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

// Another client's changes to a copy's source while proxies hold requests of the copy. Two
// proxies in a row hold two requests one after the other: the front one a copy request, the back
// one (when there is a second change) the look at the source before the upload is completed.
struct Meddling {
  const char* name;
  std::size_t size;  // of the source, written with seed 1
  FaultProxy::Match held;
  std::function<std::string(const std::string& bucket)> change;  // boto3 while it is held
  FaultProxy::Match then;
  std::function<std::string(const std::string& bucket)> then_change;
  int left_seed;  // what the source holds in the end; 0 for no key
  std::size_t left_size;
};

// A queued copy (F5) and a rename (F6) whose source is changed while it is copied fail as the
// changed source whatever the copy's requests were answered: overwritten between two part copies
// and written back with its first bytes before the look (the gateway copies parts of any
// version, and only Last-Modified tells the write-back from the first write), overwritten by an
// object too small for the second part's range, deleted before its CopyObject or between two
// part copies. Nothing is left at the destination, no upload is left open, the queued copy tries
// no copy through this process, and a rename leaves the source as the last change made it.
TEST_F(S3CopyMetadata, ACopyOrRenameOfASourceChangedUnderItFailsAndLeavesNothing) {
  constexpr std::size_t kSmaller = 1'000'000;
  const std::string key = "obj.bin";
  for (const bool rename : {false, true}) {
    const Meddling cases[] = {
        {"overwritten and written back", kTwoCopyParts, part_copy(2),
         [&](const std::string& b) { return put_seeded(b, key, kTwoCopyParts, 2); },
         second_head_of(key),
         [&](const std::string& b) { return write_back(b, key, kTwoCopyParts); }, 1, kTwoCopyParts},
        {"overwritten by a smaller object", kTwoCopyParts, part_copy(2),
         [&](const std::string& b) { return put_seeded(b, key, kSmaller, 3); }, nullptr, nullptr, 3,
         kSmaller},
        {"deleted before its CopyObject", kSingleCopy, is_copy_object,
         [&](const std::string& b) { return delete_key(b, key); }, nullptr, nullptr, 0, 0},
        {"deleted between two part copies", kTwoCopyParts, part_copy(2),
         [&](const std::string& b) { return delete_key(b, key); }, nullptr, nullptr, 0, 0},
    };
    for (const Meddling& c : cases) {
      SCOPED_TRACE(std::string(rename ? "rename, " : "queued copy, ") + c.name);
      FaultProxy back(s3_server());
      FaultProxy front(back.port());
      const std::string from = make_bucket("cfrom");
      const std::string to = rename ? from : make_bucket("cto");
      if (rename) {
        configure_gateway_profiles({{"default", from}}, front.endpoint());
      } else {
        configure_gateway_profiles({{"default", from}, {"default", to}}, front.endpoint());
      }
      boto3_ok(put_seeded(from, key, c.size, 1));
      AppState s = make_state();
      if (!rename) {
        s.active_panel = 1;
        open_bucket(s, "default", to);
        s.active_panel = 0;
      }
      open_bucket(s, "default", from);

      front.stall(c.held);
      if (c.then) back.stall(c.then);
      std::thread meddler([&] {
        if (!front.wait_until_stalled()) {
          ADD_FAILURE() << "the copy request never came";
          return;
        }
        boto3_ok(c.change(from));
        front.release_stalled();
        if (!c.then) return;
        if (!back.wait_until_stalled()) {
          ADD_FAILURE() << "the look never came";
          return;
        }
        boto3_ok(c.then_change(from));
        back.release_stalled();
      });
      select(s, key);
      if (rename) {
        press(s, tui::KeyCode::function(6));
        press(s, tui::KeyCode(tui::Key::End));
        type_keys(s, ".renamed");
        press(s, tui::KeyCode(tui::Key::Enter));
        meddler.join();
        EXPECT_EQ(s.error_message, "Source changed during the copy");
        settle_listing(s);
        EXPECT_EQ(keys_and_uploads(from), c.left_seed ? "['obj.bin'] 0" : "[] 0");
      } else {
        press(s, tui::KeyCode::function(5));
        settle_queue(s);
        meddler.join();
        ASSERT_EQ(s.file_operations.size(), 1u);
        EXPECT_EQ(s.file_operations[0].status,
                  OperationStatus(op_status::Failed{"Source changed during the copy"}));
        EXPECT_EQ(keys_and_uploads(to), "[] 0");
        for (const ProxiedRequest& r : front.requests()) {
          EXPECT_FALSE(r.method == "GET" && r.target.ends_with("/" + key)) << r.target;
        }
      }
      EXPECT_EQ(holds(s3_server(), from, key, c.left_size, c.left_seed),
                c.left_seed ? "seed " + std::to_string(c.left_seed) : "gone");
    }
  }
}

// A rename's conditional delete on a server that checks it (moto): the source overwritten
// between the rename's look at it and its DeleteObject is not deleted, and both keys are kept.
TEST_F(S3CopyMetadata, ARenameWhoseDeleteIsRefusedKeepsBothKeysOnMoto) {
  if (std::optional<std::string> why = moto_unavailable()) GTEST_SKIP() << *why;
  const S3Server& moto = moto_server();
  FaultProxy proxy(moto.port);
  const std::string bucket = make_bucket(moto, "mrename");
  configure_gateway_profiles({{"default", bucket}}, proxy.endpoint());
  boto3_ok(moto, put_seeded(bucket, "obj.bin", kSingleCopy, 1));
  AppState s = make_state();
  open_bucket(s, "default", bucket);

  proxy.stall([](const ProxiedRequest& r) {
    return r.method == "DELETE" && r.target.ends_with("/obj.bin");
  });
  std::thread overwrite([&] {
    if (!proxy.wait_until_stalled()) {
      ADD_FAILURE() << "the delete never came";
      return;
    }
    boto3_ok(moto, put_seeded(bucket, "obj.bin", kSingleCopy, 2));
    proxy.release_stalled();
  });
  select(s, "obj.bin");
  press(s, tui::KeyCode::function(6));  // Rename
  press(s, tui::KeyCode(tui::Key::End));
  type_keys(s, ".renamed");
  press(s, tui::KeyCode(tui::Key::Enter));
  overwrite.join();
  EXPECT_EQ(s.error_message,
            "Source changed during the rename: it was not deleted, both keys are kept");
  EXPECT_TRUE(s.success_message.empty()) << s.success_message;
  settle_listing(s);

  // The delete named the ETag of the version it copied.
  const std::string copied_etag = boto3_ok(moto, "print(s3.head_object(Bucket=" + py_str(bucket) +
                                                     ", Key='obj.bin.renamed')['ETag'], end='')");
  int deletes = 0;
  for (const ProxiedRequest& r : proxy.requests()) {
    if (r.method != "DELETE") continue;
    ++deletes;
    EXPECT_EQ(r.header("If-Match"), copied_etag);
  }
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(holds(moto, bucket, "obj.bin", kSingleCopy, 2), "seed 2");
  EXPECT_EQ(holds(moto, bucket, "obj.bin.renamed", kSingleCopy, 1), "seed 1");
}

// Each way a rename ends after its copy, as F6 gives it against scripted answers: the text says
// what holds, the DeleteObject names the copied ETag, and the panel is listed again every time.
TEST_F(S3CopyMetadata, EachRenameOutcomeSaysWhatHoldsAndListsThePanelAgain) {
  auto head = [](const char* last_modified) {
    return std::string("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 100\r\n") +
           "Last-Modified: " + last_modified + "\r\nConnection: close\r\n\r\n";
  };
  const std::string first = head("Wed, 01 Jan 2025 00:00:00 GMT");
  const std::string copy_made =
      http_answer(200, "<CopyObjectResult><ETag>\"v1\"</ETag></CopyObjectResult>");
  const std::string missing = http_answer(404, "<Error><Code>NoSuchKey</Code></Error>");
  const std::string denied = http_answer(403, "<Error><Code>AccessDenied</Code></Error>");
  const std::string refused = http_answer(412, "<Error><Code>PreconditionFailed</Code></Error>");
  const std::string changed =
      "Source changed during the rename: it was not deleted, both keys are kept";
  const std::string deleted = "Source deleted during the rename: only the copy is left";
  struct Case {
    const char* name;
    std::string copy, look, del;
    std::vector<std::string> methods;  // after the first listing
    std::string text;                  // the error, or the success message
  };
  const std::vector<std::string> with_delete = {"HEAD", "PUT", "HEAD", "DELETE", "GET"};
  const std::vector<std::string> no_delete = {"HEAD", "PUT", "HEAD", "GET"};
  const Case cases[] = {
      {"renamed", copy_made, first, http_answer(204, ""), with_delete, "File renamed successfully"},
      {"delete refused", copy_made, first, refused, with_delete, changed},
      {"written again after the copy", copy_made, head("Wed, 01 Jan 2025 00:00:01 GMT"), "",
       no_delete, changed},
      {"gone after the copy", copy_made, missing, "", no_delete, deleted},
      {"look fails", copy_made, denied, "", no_delete,
       "Copy made, but the source was not deleted: it could not be checked: service error"},
      {"delete fails", copy_made, first, denied, with_delete,
       "Copy made, but the source was not deleted: service error"},
      {"delete finds no key", copy_made, first, missing, with_delete, deleted},
      {"source deleted before the copy", missing, missing, "", no_delete,
       "Source changed during the copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int heads = 0;
    ScriptedServer server([&](const SeenRequest& r) {
      if (r.method == "GET") {
        return http_answer(200,
                           "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>"
                           "obj.bin</Key><Size>100</Size></Contents></ListBucketResult>");
      }
      if (r.method == "HEAD") return ++heads == 1 ? first : c.look;
      if (r.method == "PUT") return c.copy;
      return c.del;
    });
    configure_gateway_profiles({{"default", "bkt"}}, server.endpoint());
    AppState s = make_state();
    open_bucket(s, "default", "bkt");
    const std::size_t listed = server.requests().size();

    select(s, "obj.bin");
    press(s, tui::KeyCode::function(6));  // Rename
    press(s, tui::KeyCode(tui::Key::End));
    type_keys(s, ".renamed");
    press(s, tui::KeyCode(tui::Key::Enter));
    EXPECT_EQ(c.text == "File renamed successfully" ? s.success_message : s.error_message, c.text);
    settle_listing(s);

    std::vector<std::string> methods;
    const std::vector<SeenRequest> seen = server.requests();
    for (std::size_t i = listed; i < seen.size(); ++i) {
      methods.push_back(seen[i].method);
      if (seen[i].method == "DELETE") {
        EXPECT_NE(seen[i].head.find("\r\nIf-Match: \"v1\"\r\n"), std::string::npos) << seen[i].head;
      }
    }
    EXPECT_EQ(methods, c.methods);
    EXPECT_NE(seen.back().target.find("list-type=2"), std::string::npos) << seen.back().target;
  }
}

}  // namespace
}  // namespace kel::testing
