// The S3 client against the real loopback gateway, cross-checked with boto3: byte-exact
// objects under awkward keys, listings across pages, ranges, metadata, copies, multipart
// uploads and part copies, errors, cancellation and use from many threads.
#include "aws/s3_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "tests/aws/fake_http_server.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::aws::s3 {
namespace {

using kel::testing::boto3_ok;
using kel::testing::make_bucket;
using kel::testing::py_bytes;
using kel::testing::py_str;

// Each test gets a client for the shared loopback gateway and a new bucket named after the test.
class S3ClientTest : public ::testing::Test {
 protected:
  // An empty secret means the gateway's real one; any other value is used as the secret, which
  // lets a test get SignatureDoesNotMatch.
  static std::shared_ptr<S3Client> client_for(const std::string& secret = "") {
    const auto& srv = kel::testing::s3_server();
    S3ClientConfig c;
    c.region = srv.region;
    c.credentials = fixed_credentials({srv.access_key, secret.empty() ? srv.secret_key : secret,
                                       std::nullopt, std::nullopt, "test"});
    c.endpoint_url = srv.s3_endpoint;
    c.retry.base_delay = std::chrono::milliseconds(10);
    return S3Client::create(c);
  }

  void SetUp() override {
    client_ = client_for();
    // make_bucket is given the running test's name, so each test's objects stay apart from the
    // others.
    bucket_ = make_bucket(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Bytes that no text conversion leaves alone.
  static std::string pattern(std::size_t size, unsigned seed) {
    // Deterministic: the same size and seed always give the same bytes, so boto3 can be sent
    // pattern(77, 9) and the result compared later. Each byte is the top 8 bits of a 32-bit
    // unsigned state that is stepped with wraparound, which gives zeros, CR, LF and high bytes.
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return out;
  }

  std::string get(const std::string& key, std::optional<ByteRange> range = std::nullopt) {
    Result<GetObjectBytes> r = client_->get_object_bytes({bucket_, key, std::move(range)});
    EXPECT_TRUE(r.has_value()) << key << ": " << r.error().report();
    // On failure the error is recorded and an empty string is returned, so the caller's comparison
    // fails too.
    return r ? std::string(r->body.begin(), r->body.end()) : std::string();
  }

  // Turns each pair of hex digits into one byte. An odd last digit is ignored, and a character
  // that is not hex makes std::stoi throw.
  static std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  }

  // Runs a one-line boto3 snippet, indented four spaces like every script here, and strips the
  // newline that print adds.
  std::string boto3_body_hex(const std::string& key) {
    std::string out = boto3_ok("    print(s3.get_object(Bucket=" + py_str(bucket_) +
                               ", Key=" + py_str(key) + ")['Body'].read().hex())\n");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::shared_ptr<S3Client> client_;
  std::string bucket_;
};

// Keys that break a client that normalises paths or encodes them wrongly: blanks, plus signs, a
// literal percent escape, non-ASCII text, doubled, leading and trailing slashes, dot segments,
// control characters, query and fragment marks, and reserved punctuation. Each must be stored and
// read back under exactly this name.
const std::vector<std::string> kAwkwardKeys = {
    "plain.txt",         "with blank.txt",      "plus+sign",       "percent%20literal",
    "ünïcödé/日本語 😀",  "double//slash",       "dot/../dot",      "./lead/./dot",
    "/leading-slash",    "trailing-slash/",     "tab\tand\x01ctl", "query?a=b&c#frag",
    "~tilde*star'quote", "semi;colon,comma=eq", "[brackets]{}",    "..",
};

// Each key gets its own size, 1000 + i, and its own seed, so a body read under the wrong key
// cannot match.
TEST_F(S3ClientTest, ObjectsUnderAwkwardKeysRoundTripByteExactWithBoto3) {
  std::map<std::string, std::string> objects;
  for (std::size_t i = 0; i < kAwkwardKeys.size(); ++i) {
    const std::string& key = kAwkwardKeys[i];
    std::string body = pattern(1000 + i, static_cast<unsigned>(i));
    ASSERT_TRUE(client_->put_object({bucket_, key, http::ByteView(body), {}}).has_value()) << key;
    objects[key] = body;
  }
  // boto3 reads every object back, and writes one of its own.
  std::string script = "    b = " + py_str(bucket_) + "\n    keys = [";
  for (const auto& [key, body] : objects) script += py_str(key) + ", ";
  script += "]\n    s3.put_object(Bucket=b, Key=" + py_str("from boto3 ü+%") +
            ", Body=" + py_bytes(pattern(77, 9)) + ")\n";
  script += R"(
    for k in keys:
        print(k.encode().hex(), s3.get_object(Bucket=b, Key=k)['Body'].read().hex())
  )";
  // Each printed line holds the key's hex and the body's hex. Bodies are never empty, so every
  // line has both fields and the stream reads them in pairs.
  std::istringstream lines(boto3_ok(script));
  std::map<std::string, std::string> seen;
  std::string key_hex, body_hex;
  while (lines >> key_hex >> body_hex) seen[unhex(key_hex)] = unhex(body_hex);
  EXPECT_EQ(seen, objects);
  objects["from boto3 ü+%"] = pattern(77, 9);

  // std::map orders strings by unsigned char comparison, which is the byte order a listing
  // returns, so the keys in expected already have the order the listing must show.
  for (const auto& [key, body] : objects) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(get(key) == body);
    Result<ObjectHead> head = client_->head_object({bucket_, key});
    ASSERT_TRUE(head.has_value()) << head.error().report();
    EXPECT_EQ(head->content_length, static_cast<std::int64_t>(body.size()));
  }
  // All 17 keys fit on one default page, so one call lists them all.
  Result<ListObjectsV2Result> listed = client_->list_objects_v2({.bucket = bucket_});
  ASSERT_TRUE(listed.has_value()) << listed.error().report();
  std::vector<std::string> keys;
  for (const ListedObject& o : listed->contents) keys.push_back(o.key);
  std::vector<std::string> expected;
  for (const auto& [key, body] : objects) expected.push_back(key);
  EXPECT_EQ(keys, expected);

  for (const std::string& key : expected) {
    ASSERT_TRUE(client_->delete_object({bucket_, key}).has_value()) << key;
  }
  Result<ListObjectsV2Result> after = client_->list_objects_v2({.bucket = bucket_});
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->contents.empty());
}

// 1100 objects, with thread t writing every key whose number is t modulo 8. Every tenth number
// goes under sub/, which gives 110 keys, and the rest under top/. Zero padding keeps the key order
// the same as the number order.
TEST_F(S3ClientTest, ListingsAcrossPagesWithAndWithoutDelimiter) {
  // 1100 objects written from eight threads at once through one client.
  constexpr int kCount = 1100;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = t; i < kCount; i += 8) {
        // The longest key, "top/obj 1099", is 12 characters, well within the buffer.
        char key[64];
        std::snprintf(key, sizeof key, "%s/obj %04d", i % 10 == 0 ? "sub" : "top", i);
        std::string body = std::to_string(i);
        // A Result converts to false on failure.
        if (!client_->put_object({bucket_, key, http::ByteView(body), {}})) ++failures;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  ASSERT_EQ(failures.load(), 0);

  // Follows continuation tokens until a page is not truncated, or stops at the first error. It
  // returns every object and the number of pages, and adds common prefixes to the caller's vector
  // without clearing it.
  auto list_all = [&](std::optional<std::string> delimiter, std::optional<int> max_keys,
                      std::vector<std::string>& prefixes) {
    std::vector<ListedObject> all;
    std::optional<std::string> token;
    int pages = 0;
    do {
      ListObjectsV2Request req{bucket_, "", delimiter, token, max_keys, std::nullopt};
      Result<ListObjectsV2Result> page = client_->list_objects_v2(req);
      EXPECT_TRUE(page.has_value()) << page.error().report();
      if (!page) break;
      ++pages;
      all.insert(all.end(), page->contents.begin(), page->contents.end());
      prefixes.insert(prefixes.end(), page->common_prefixes.begin(), page->common_prefixes.end());
      token = page->is_truncated.value_or(false) ? page->next_continuation_token : std::nullopt;
    } while (token);
    return std::make_pair(all, pages);
  };
  std::vector<std::string> prefixes;
  // With the default page of up to 1000 keys, 1100 objects take two pages, 1000 and then 100.
  auto [flat, pages] = list_all(std::nullopt, std::nullopt, prefixes);
  EXPECT_EQ(flat.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(pages, 2);
  EXPECT_TRUE(prefixes.empty());
  EXPECT_TRUE(std::is_sorted(flat.begin(), flat.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  ASSERT_FALSE(flat.empty());
  // "sub/" sorts before "top/", so the first key is number 0, whose body "0" is one byte long.
  EXPECT_EQ(flat.front().key, "sub/obj 0000");
  EXPECT_EQ(flat.front().size, 1);
  EXPECT_TRUE(flat.front().last_modified.has_value());

  // 1100 keys at 100 per page make exactly 11 pages. The eleventh is not truncated, so no empty
  // twelfth page is asked for.
  auto [small_pages, count] = list_all(std::nullopt, 100, prefixes);
  EXPECT_EQ(small_pages.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(count, 11);

  // Every key holds a slash, so with "/" as delimiter at the root nothing is listed as an object.
  // prefixes is still empty at this point, since the first two listings gave no prefixes.
  auto [level, level_pages] = list_all("/", std::nullopt, prefixes);
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(prefixes, (std::vector<std::string>{"sub/", "top/"}));

  prefixes.clear();
  // The 110 keys under sub/ hold no further slash, so all of them come back as objects on one
  // page.
  ListObjectsV2Request in_sub{bucket_, "sub/", "/", std::nullopt, std::nullopt, std::nullopt};
  Result<ListObjectsV2Result> sub = client_->list_objects_v2(in_sub);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->contents.size(), 110u);
  EXPECT_EQ(boto3_ok("    r = s3.list_objects_v2(Bucket=" + py_str(bucket_) +
                     ", Prefix='sub/')\n    print(r['KeyCount'])\n"),
            "110\n");
}

TEST_F(S3ClientTest, RangesAndStreamedBodies) {
  // 17 bytes past 3 MiB, so the streamed download arrives in more than one chunk.
  std::string body = pattern(3 * 1024 * 1024 + 17, 3);
  ASSERT_TRUE(client_->put_object({bucket_, "big", http::ByteView(body), {}}).has_value());
  EXPECT_EQ(get("big", ByteRange{10, 19}), body.substr(10, 10));
  EXPECT_EQ(get("big", ByteRange{0, 0}), body.substr(0, 1));
  std::int64_t size = static_cast<std::int64_t>(body.size());
  // A range whose end lies past the object stops at the last byte, so it gives the final five
  // bytes.
  EXPECT_EQ(get("big", ByteRange{size - 5, size + 1000}), body.substr(body.size() - 5));

  std::string streamed;
  int chunks = 0;
  bool head_first = false;
  ObjectSink sink;
  sink.on_head = [&](const ObjectHead& head) -> Result<void> {
    // True only when the head arrives before any chunk and carries the full length.
    head_first = chunks == 0 && head.content_length == size;
    return {};
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    ++chunks;
    streamed.append(chunk.data(), chunk.size());
    return {};
  };
  Result<ObjectHead> head = client_->get_object({bucket_, "big", std::nullopt}, sink);
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(head_first);
  EXPECT_GT(chunks, 1);
  EXPECT_TRUE(streamed == body);

  // An empty object still reports its head, and no chunk.
  ASSERT_TRUE(client_->put_object({bucket_, "empty", http::ByteView(), {}}).has_value());
  chunks = 0;
  bool empty_head = false;
  sink.on_head = [&](const ObjectHead& h) -> Result<void> {
    empty_head = h.content_length == 0;
    return {};
  };
  ASSERT_TRUE(client_->get_object({bucket_, "empty", std::nullopt}, sink).has_value());
  EXPECT_TRUE(empty_head);
  EXPECT_EQ(chunks, 0);
}

TEST_F(S3ClientTest, SystemAndUserMetadataAndCopiesWithReplace) {
  // The key holds a blank, non-ASCII letters, a plus and a percent sign.
  PutObjectRequest put{bucket_, "src dir/ü+%.txt", http::ByteView(std::string_view("hello")), {}};
  put.attributes.content_type = "text/x-kel";
  put.attributes.cache_control = "max-age=60";
  put.attributes.content_disposition = "attachment; filename=\"a.txt\"";
  put.attributes.content_language = "de";
  put.attributes.expires = *parse_http_date("Wed, 01 Jan 2031 00:00:00 GMT");
  // An entry with an empty value must come back with it.
  put.attributes.metadata = Metadata{{"owner", "ada"}, {"empty", ""}};
  ASSERT_TRUE(client_->put_object(put).has_value());
  Result<ObjectHead> head = client_->head_object({bucket_, put.key});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->content_type, "text/x-kel");
  EXPECT_EQ(head->cache_control, "max-age=60");
  EXPECT_EQ(head->content_disposition, "attachment; filename=\"a.txt\"");
  EXPECT_EQ(head->content_language, "de");
  EXPECT_EQ(head->expires, "Wed, 01 Jan 2031 00:00:00 GMT");
  EXPECT_EQ(head->metadata, (Metadata{{"owner", "ada"}, {"empty", ""}}));
  EXPECT_TRUE(head->etag.has_value());
  EXPECT_TRUE(head->last_modified.has_value());

  // A plain copy keeps the metadata; REPLACE puts the new set in its place.
  std::string source = copy_source(bucket_, put.key);
  ASSERT_TRUE(client_->copy_object({bucket_, "copy", source, std::nullopt, {}}).has_value());
  EXPECT_EQ(client_->head_object({bucket_, "copy"})->metadata, head->metadata);
  // The copy with REPLACE writes over the source key itself, so the object gets the new content
  // type and metadata.
  CopyObjectRequest replace{bucket_, put.key, source, "REPLACE", {}};
  replace.attributes.content_type = "application/json";
  replace.attributes.metadata = Metadata{{"colour", "blue"}};
  Result<CopyResult> copied = client_->copy_object(replace);
  ASSERT_TRUE(copied.has_value()) << copied.error().report();
  EXPECT_TRUE(copied->etag.has_value());
  std::string seen =
      boto3_ok("    h = s3.head_object(Bucket=" + py_str(bucket_) + ", Key=" + py_str(put.key) +
               ")\n    print(h['ContentType'], h['Metadata'], "
               "h.get('CacheControl'))\n");
  // CacheControl is None: REPLACE kept only what this request gave, and the body is unchanged.
  EXPECT_EQ(seen, "application/json {'colour': 'blue'} None\n");
  EXPECT_EQ(get(put.key), "hello");
}

TEST_F(S3ClientTest, MultipartUploadAndPartCopy) {
  // The first part is 5 MiB, the smallest size S3 allows for any part but the last; the last part
  // is 1234 bytes.
  const std::string part1 = pattern(5 * 1024 * 1024, 1);
  const std::string part2 = pattern(1234, 2);
  CreateMultipartUploadRequest create{bucket_, "multi part", {}};
  create.attributes.content_type = "application/x-parts";
  Result<CreateMultipartUploadResult> up = client_->create_multipart_upload(create);
  ASSERT_TRUE(up.has_value()) << up.error().report();
  ASSERT_TRUE(up->upload_id.has_value());
  std::vector<CompletedPart> parts;
  int number = 1;
  for (const std::string* data : {&part1, &part2}) {
    Result<UploadPartResult> part = client_->upload_part(
        {bucket_, "multi part", *up->upload_id, number, http::ByteView(*data)});
    ASSERT_TRUE(part.has_value()) << part.error().report();
    ASSERT_TRUE(part->etag.has_value());
    // Part numbers start at 1, and each part's ETag is kept for the complete call.
    parts.push_back({number++, *part->etag});
  }
  Result<CompleteMultipartUploadResult> done =
      client_->complete_multipart_upload({bucket_, "multi part", *up->upload_id, parts});
  ASSERT_TRUE(done.has_value()) << done.error().report();
  ASSERT_TRUE(done->etag.has_value());  // this server sends it empty; HEAD has the real one
  Result<ObjectHead> head = client_->head_object({bucket_, "multi part"});
  ASSERT_TRUE(head.has_value());
  // A multipart object's ETag ends with "-" and the number of parts, here 2.
  EXPECT_TRUE(head->etag->ends_with("-2\"")) << *head->etag;
  EXPECT_EQ(head->content_type, "application/x-parts");
  EXPECT_EQ(boto3_body_hex("multi part"),
            to_hex({reinterpret_cast<const unsigned char*>((part1 + part2).data()),
                    part1.size() + part2.size()}));

  // The same bytes again as part copies of ranges of that object, into a key with a blank.
  std::string source = copy_source(bucket_, "multi part");
  Result<CreateMultipartUploadResult> up2 =
      client_->create_multipart_upload({bucket_, "copy/of parts", {}});
  ASSERT_TRUE(up2.has_value() && up2->upload_id);
  std::int64_t total = static_cast<std::int64_t>(part1.size() + part2.size());
  std::vector<CompletedPart> copied;
  // The split lies 100 bytes past the first part's end, so the copied ranges do not line up with
  // the source's parts: 5 MiB + 100 bytes first, then the remaining 1134.
  std::int64_t split = 5 * 1024 * 1024 + 100;
  // Both bounds are inclusive, so the second range ends at total - 1.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {{0, split - 1}, {split, total - 1}};
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    Result<CopyResult> r = client_->upload_part_copy(
        {bucket_, "copy/of parts", *up2->upload_id, static_cast<int>(i + 1), source,
         range_value(ranges[i].first, ranges[i].second)});
    ASSERT_TRUE(r.has_value()) << r.error().report();
    ASSERT_TRUE(r->etag.has_value());
    copied.push_back({static_cast<int>(i + 1), *r->etag});
  }
  // A Result converts to true on success.
  ASSERT_TRUE(
      client_->complete_multipart_upload({bucket_, "copy/of parts", *up2->upload_id, copied}));
  EXPECT_TRUE(get("copy/of parts") == part1 + part2);

  // An aborted upload is gone: completing it fails.
  Result<CreateMultipartUploadResult> up3 =
      client_->create_multipart_upload({bucket_, "aborted", {}});
  ASSERT_TRUE(up3.has_value() && up3->upload_id);
  ASSERT_TRUE(client_->abort_multipart_upload({bucket_, "aborted", *up3->upload_id}));
  Result<CompleteMultipartUploadResult> late =
      client_->complete_multipart_upload({bucket_, "aborted", *up3->upload_id, {}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "service error");
  // Neither the completed uploads nor the aborted one is still open.
  EXPECT_EQ(boto3_ok("    print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket_) +
                     ").get('Uploads', [])))\n"),
            "0\n");
}

TEST_F(S3ClientTest, ServiceErrorsCarryStatusAndCode) {
  struct Case {
    const char* name;
    Result<void> result;
    int status;
    std::string code;
  };
  // drop keeps the error of a Result of any type, so that cases of different types fit one table.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  std::vector<Case> cases;
  cases.push_back({"get missing key",
                   drop(client_->get_object_bytes({bucket_, "missing", std::nullopt})), 404,
                   "NoSuchKey"});
  // A HEAD answer has no body, so its code is NotFound and not NoSuchKey.
  cases.push_back(
      {"head missing key", drop(client_->head_object({bucket_, "missing"})), 404, "NotFound"});
  cases.push_back({"missing bucket",
                   drop(client_->list_objects_v2({.bucket = "no-such-bucket-kel"})), 404,
                   "NoSuchBucket"});
  // The wrong secret produces a bad signature. The check below then makes sure no report holds the
  // gateway's real secret.
  cases.push_back({"wrong secret",
                   drop(client_for("wrong-secret-0000000000000000000000000")
                            ->list_objects_v2({.bucket = bucket_})),
                   403, "SignatureDoesNotMatch"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().message(), "service error");
    EXPECT_EQ(http_status(c.result.error()), c.status);
    EXPECT_EQ(service_error_code(c.result.error()), c.code);
    EXPECT_EQ(c.result.error().report().find(kel::testing::s3_server().secret_key),
              std::string::npos);
  }
}

// The server sends the head and the first MiB of a 32 MiB body, then holds the rest back
// until the client goes away: the call can end only because the stop woke it, never because
// the machine happened to be slow or fast.
TEST(S3ClientStop, StopTokenEndsADownloadThatWaitsForTheRestOfTheBody) {
  constexpr std::size_t kFirst = 1024 * 1024;
  // A 32 MiB length, with only the first MiB sent before the server holds the connection.
  kel::testing::FakeHttpServer server({kel::testing::FakeStep::hang(
      "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n" + std::string(kFirst, 'b'))});
  S3ClientConfig c;
  c.region = "us-east-1";
  c.credentials = fixed_credentials({"AKIDFAKE", "secret", std::nullopt, std::nullopt, "test"});
  c.endpoint_url = server.endpoint();
  c.force_path_style = true;
  S3Client client(c);

  std::stop_source stop;
  std::size_t received = 0;
  ObjectSink sink;
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    received += chunk.size();
    // Only once every byte sent is in: nothing but the stop can end the wait that follows.
    if (received == kFirst) stop.request_stop();
    return {};
  };
  Result<ObjectHead> got =
      client.get_object({"bkt", "large", std::nullopt}, sink, stop.get_token());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(is_cancelled(got.error())) << got.error().report();
  // Nothing arrived after the stop.
  EXPECT_EQ(received, kFirst);
  // The server saw the connection closed while it still held the rest of the body.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The server thread sees the close on its own time, so the test polls for up to 30 s.
  while (server.closed_while_held() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.closed_while_held(), 1);
}

TEST_F(S3ClientTest, StopTokenEndsAnUploadMidBody) {
  // 32 MiB, so that the stop, asked for once more than 1 MiB has been read, comes long before the
  // body is done.
  std::string body = pattern(32 * 1024 * 1024, 5);
  std::stop_source upload_stop;
  std::size_t sent = 0;
  http::BodyReader reader;
  reader.size = body.size();
  reader.read = [&](std::span<char> buf) -> Result<std::size_t> {
    std::size_t n = std::min(buf.size(), body.size() - sent);
    std::copy_n(body.data() + sent, n, buf.data());
    sent += n;
    if (sent > 1024 * 1024) upload_stop.request_stop();
    return n;
  };
  // Rewind resets the count as well, so sent always measures the current pass.
  reader.rewind = [&]() -> Result<void> {
    sent = 0;
    return {};
  };
  Result<PutObjectResult> put =
      client_->put_object({bucket_, "never", reader, {}}, upload_stop.get_token());
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(is_cancelled(put.error()));
  // Whichever pass is under way when the stop comes, the reader never gives the whole body.
  EXPECT_LT(sent, body.size());
  // NotFound shows that nothing was stored under the key.
  EXPECT_EQ(service_error_code(client_->head_object({bucket_, "never"}).error()), "NotFound");
}

TEST_F(S3ClientTest, CreatesBucketsAndStreamsHashedReaderBodies) {
  // A new name derived from a made-up bucket name, which the client then creates itself.
  std::string name = make_bucket("fresh") + "-own";
  ASSERT_TRUE(client_->create_bucket({name, std::nullopt}).has_value());
  // A rewindable reader over plain http: hashed first, then sent.
  std::string body = pattern(700 * 1024, 8);
  std::size_t pos = 0;
  http::BodyReader reader;
  reader.size = body.size();
  reader.read = [&](std::span<char> buf) -> Result<std::size_t> {
    std::size_t n = std::min(buf.size(), body.size() - pos);
    std::copy_n(body.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
  reader.rewind = [&]() -> Result<void> {
    pos = 0;
    return {};
  };
  // rewind returns pos to 0, so the second pass, the one that sends, reads from the start after
  // the first pass computed the hash.
  ASSERT_TRUE(client_->put_object({name, "streamed", reader, {}}).has_value());
  Result<GetObjectBytes> back = client_->get_object_bytes({name, "streamed", std::nullopt});
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::string(back->body.begin(), back->body.end()) == body);
}

}  // namespace
}  // namespace kel::aws::s3
