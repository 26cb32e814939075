// S3Manager against two S3 implementations, the loopback Ceph gateway and moto, connected
// through the environment as a user would connect it, and cross-checked with boto3: listings
// across pages, sizes, ranges, deletes and folder markers, uploads and downloads with their
// progress reports, and copies within a bucket, from another bucket and between two connections
// with different credentials. Both servers must pass the same assertions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <sstream>
#include <thread>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "tests/operations/s3_fixture.hpp"
#include "tests/support/moto.hpp"

namespace kel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

enum class Server { Ceph, Moto };

std::string server_name(const ::testing::TestParamInfo<Server>& info) {
  return info.param == Server::Ceph ? "Ceph" : "Moto";
}

// Every test runs on both servers with the same assertions. moto does all these tests ask (pages
// of 1,000 keys, ranges past the end, multipart uploads and part copies with their ETags,
// AssumeRole for the second connection), so nothing is skipped on either; only a machine whose
// Python lacks moto skips the moto half, saying so.
class S3ManagerOn : public ::testing::TestWithParam<Server> {
 protected:
  // GTEST_SKIP inside SetUp also skips the test body and leaves server_ null, so every helper
  // below must only run after a SetUp that did not skip. use_server then points the process
  // environment at the chosen server the way a user would, and keeps what it installs in env_.
  void SetUp() override {
    if (GetParam() == Server::Moto) {
      if (std::optional<std::string> why = moto_unavailable()) GTEST_SKIP() << *why;
    }
    server_ = GetParam() == Server::Ceph ? &s3_server() : &moto_server();
    use_server(*server_, env_);
  }

  const S3Server& server() const { return *server_; }
  // A new bucket on the server, named after the test.
  std::string new_bucket(const std::string& suffix = "") const {
    return make_bucket(*server_, test_name() + suffix);
  }
  // chain is passed through to connect_to unchanged; the last test passes the server's role ARN
  // here, and the others pass nothing.
  S3Manager connect(const std::string& bucket, std::vector<std::string> chain = {}) const {
    return connect_to(*server_, bucket, std::move(chain));
  }
  // Runs a Python snippet against the same server and returns what it printed. where records the
  // caller's location, so a failing script points at the test line rather than at this helper.
  std::string boto3(const std::string& script,
                    std::source_location where = std::source_location::current()) const {
    return boto3_ok(*server_, script, where);
  }

  // Writes the body in one PutObject, bypassing S3Manager's upload paths, so tests can set up
  // objects of any size. A failed ASSERT here returns only from this helper; the calling test
  // keeps running.
  static void put(const S3Manager& s3, const std::string& key, const std::string& body) {
    aws::s3::PutObjectRequest request{s3.bucket, key, aws::http::ByteView(body), {}};
    Result<aws::s3::PutObjectResult> r = s3.client->put_object(request);
    ASSERT_TRUE(r.has_value()) << key << ": " << r.error().report();
  }

  // Copies the bytes one for one, so a range result compares directly with a substring of the
  // body.
  static std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  // Set by SetUp; stays null when the moto half is skipped.
  const S3Server* server_ = nullptr;
  // Holds what use_server installs, for as long as the fixture lives.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  // Scratch directory for the local files that one test uploads and downloads.
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Servers, S3ManagerOn, ::testing::Values(Server::Ceph, Server::Moto),
                         server_name);

// 1,010 objects under p/ exceed the 1,000 keys that one listing page returns, so list_objects must
// follow the continuation to see them all.
TEST_P(S3ManagerOn, ListsOneLevelAcrossPagesWithFoldersFirstAndMarkersHidden) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  constexpr int kCount = 1010;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Sixteen writers split the indices by stride: thread t writes t, t+16, t+32 and so on, so each
  // index from 0 to 1009 is written once. They share one client and count failures atomically
  // instead of asserting off the main thread.
  for (int t = 0; t < 16; ++t) {
    writers.emplace_back([&, t] {
      for (int i = t; i < kCount; i += 16) {
        char key[32];
        // %04d zero-pads the index, so key order matches numeric order: "p/obj 0099" sorts before
        // "p/obj 0123".
        std::snprintf(key, sizeof key, "p/obj %04d", i);
        // The body is the decimal index, so object 123 holds three bytes.
        std::string body = std::to_string(i);
        if (!s3.client->put_object({bucket, key, aws::http::ByteView(body), {}})) ++failures;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  ASSERT_EQ(failures.load(), 0);
  // "p/" is the marker of the listed level itself; "p/empty/" has nothing under it, while "p/sub/"
  // gets one object below.
  for (const char* marker : {"p/", "p/sub/", "p/empty/"}) {
    ASSERT_TRUE(s3.create_folder(marker).has_value()) << marker;
  }
  put(s3, "p/sub/inner", "inner");
  put(s3, "p/a.txt", "a");
  put(s3, "p/B.txt", "B");
  // top.txt sits at the root, outside the prefix, and must not appear in the p/ listing.
  put(s3, "top.txt", "top");

  Result<std::vector<S3ObjectInfo>> listed = s3.list_objects("p/");
  ASSERT_TRUE(listed.has_value()) << listed.error().report();
  std::vector<std::string> keys;
  for (const S3ObjectInfo& o : *listed) keys.push_back(o.key);
  // Folders come first, then objects in byte order: "p/B.txt" precedes "p/a.txt" because 'B'
  // (0x42) is below 'a' (0x61), and both precede "p/obj" because 'o' is higher still. The level's
  // own marker "p/" and "p/sub/inner" one level down are absent.
  std::vector<std::string> expected = {"p/empty/", "p/sub/", "p/B.txt", "p/a.txt"};
  for (int i = 0; i < kCount; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "p/obj %04d", i);
    expected.push_back(key);
  }
  EXPECT_EQ(keys, expected);
  ASSERT_EQ(listed->size(), expected.size());
  // A folder entry carries no size and no date.
  EXPECT_TRUE((*listed)[0].is_folder);
  EXPECT_EQ((*listed)[0].size, 0);
  EXPECT_FALSE((*listed)[0].last_modified.has_value());
  // Four entries precede the objects, so object 123 sits at index 127, and its size of 3 is the
  // length of "123".
  const S3ObjectInfo& obj = (*listed)[4 + 123];
  EXPECT_EQ(obj.key, "p/obj 0123");
  EXPECT_EQ(obj.size, 3);
  EXPECT_FALSE(obj.is_folder);
  ASSERT_TRUE(obj.last_modified.has_value());
  // Dates arrive in whole seconds, and the check allows 600 seconds either way of this machine's
  // clock.
  EXPECT_EQ(obj.last_modified->nanos, 0u);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_NEAR(static_cast<double>(obj.last_modified->seconds), static_cast<double>(now), 600.0);

  Result<std::vector<S3ObjectInfo>> root = s3.list_objects("");
  ASSERT_TRUE(root.has_value());
  // The root holds only the p/ folder and top.txt. The expectation reuses top.txt's own date, so
  // this comparison checks key, size and folder flag but not the date.
  EXPECT_EQ(*root, (std::vector<S3ObjectInfo>{{"p/", 0, std::nullopt, true},
                                              {"top.txt", 3, (*root)[1].last_modified, false}}));

  // The level really spans more than one page of the service.
  EXPECT_EQ(boto3("    r = s3.list_objects_v2(Bucket=" + py_str(bucket) +
                  ", Prefix='p/', Delimiter='/')\n    print(r['IsTruncated'], r['KeyCount'])\n"),
            "True 1000\n");

  // A bucket that does not exist makes the listing fail, and the message names that bucket.
  S3Manager missing = connect("no-such-bucket-here");
  Result<std::vector<S3ObjectInfo>> refused = missing.list_objects("");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Failed to list objects in bucket 'no-such-bucket-here': service error");
}

// The awkward key mixes non-ASCII letters, '+', '%', '?', a double space and "//", so HEAD, GET,
// list and delete must all carry the key to the server unaltered.
TEST_P(S3ManagerOn, SizesInclusiveRangesDeletesAndFolderMarkers) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  const std::string body = pattern(1000, 1);
  const std::string awkward = "dir/ünï cöde+%?  //x";
  put(s3, "dir/file", body);
  put(s3, awkward, "awkward");
  put(s3, "empty", "");

  EXPECT_EQ(s3.get_object_size("dir/file"), 1000);
  EXPECT_EQ(s3.get_object_size("empty"), 0);
  EXPECT_EQ(s3.get_object_size(awkward), 7);
  // A missing key fails with a generic message, and the HTTP status 404 stays reachable through
  // aws::http_status.
  Result<std::int64_t> no_size = s3.get_object_size("nope");
  ASSERT_FALSE(no_size.has_value());
  EXPECT_EQ(no_size.error().message(), "Failed to get object metadata");
  EXPECT_EQ(aws::http_status(no_size.error()), 404);

  // Wraps get_object_range. Both bounds are inclusive, so (10, 19) asks for ten bytes.
  auto range = [&](const std::string& key, std::int64_t a, std::int64_t b) {
    Result<std::vector<std::uint8_t>> r = s3.get_object_range(key, a, b);
    EXPECT_TRUE(r.has_value()) << key << " " << a << "-" << b;
    return r ? as_text(*r) : std::string("<error>");
  };
  EXPECT_EQ(range("dir/file", 10, 19), body.substr(10, 10));
  EXPECT_EQ(range("dir/file", 0, 0), body.substr(0, 1));
  // An end past the object is cut at its last byte: 990..999, ten bytes.
  EXPECT_EQ(range("dir/file", 990, 5000), body.substr(990));
  EXPECT_EQ(range("dir/file", 0, 999), body);
  EXPECT_EQ(range(awkward, 2, 4), "kwa");
  // For an empty object the request (0, -1) gives empty content rather than an error.
  EXPECT_EQ(range("empty", 0, -1), "");
  Result<std::vector<std::uint8_t>> no_range = s3.get_object_range("nope", 0, 9);
  ASSERT_FALSE(no_range.has_value());
  EXPECT_EQ(no_range.error().message(), "Failed to get object range");

  // Creating the same marker twice succeeds both times. A marker for a prefix that already holds
  // objects succeeds as well.
  ASSERT_TRUE(s3.create_folder("dir/new/").has_value());
  ASSERT_TRUE(s3.create_folder("dir/new/").has_value());
  ASSERT_TRUE(s3.create_folder("dir/").has_value());
  Result<std::vector<S3ObjectInfo>> listed = s3.list_objects("dir/");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> keys;
  for (const S3ObjectInfo& o : *listed) keys.push_back(o.key);
  // In the awkward key, the first '/' after "dir/" ends a level, so it lists as the folder
  // "dir/ünï cöde+%?  /" and not as an object. The "dir/" marker itself stays hidden.
  EXPECT_THAT(keys, ElementsAre("dir/new/", "dir/ünï cöde+%?  /", "dir/file"));
  // A folder marker is a real zero-byte object.
  EXPECT_EQ(s3.get_object_size("dir/new/"), 0);

  // Deleting a marker removes that one object; what lies below stays.
  ASSERT_TRUE(s3.delete_object("dir/").has_value());
  EXPECT_FALSE(s3.get_object_size("dir/").has_value());
  EXPECT_EQ(s3.get_object_size("dir/file"), 1000);
  ASSERT_TRUE(s3.delete_object(awkward).has_value());
  ASSERT_TRUE(s3.delete_object("dir/file").has_value());
  EXPECT_FALSE(s3.get_object_size("dir/file").has_value());
  // Only the new folder marker and "empty" remain: the "dir/" marker, the awkward key and dir/file
  // are all gone.
  EXPECT_EQ(boto3("    r = s3.list_objects_v2(Bucket=" + py_str(bucket) + ")\n" +
                  "    print(sorted(o['Key'] for o in r.get('Contents', [])))\n"),
            "['dir/new/', 'empty']\n");

  // Against a missing bucket, delete keeps the underlying service error as its cause.
  S3Manager gone = connect("no-such-bucket-here");
  Result<void> no_delete = gone.delete_object("x");
  ASSERT_FALSE(no_delete.has_value());
  EXPECT_EQ(no_delete.error().message(), "Failed to delete object");
  ASSERT_NE(no_delete.error().cause(), nullptr);
  Result<void> no_folder = gone.create_folder("x/");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message(), "Failed to create folder");
}

// Each case lists, in order, the exact progress values that an upload of that size must report.
TEST_P(S3ManagerOn, UploadsReportExactSequencesAndLandWithTheirETags) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> reports;
  };
  // 5,242,880 bytes (5 MiB) still goes in one PutObject, and one byte more goes multipart.
  // 20,971,521 is 2 × 10,485,760 + 1, so it travels as three parts, and the reports step through
  // 10 MiB, 20 MiB and the last byte before the closing report.
  const std::vector<Case> cases = {
      {0, {0, 0, 0}},
      {5'242'880, {0, 2'621'440, 5'242'880}},
      {5'242'881, {0, 5'242'881, 5'242'881}},
      {20'971'521, {0, 10'485'760, 20'971'520, 20'971'521, 20'971'521}},
  };
  std::string checks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Each file is kept in dir_. The failing uploads at the end reuse 5242880.bin and 5242881.bin,
    // so this loop must run first.
    const std::filesystem::path file = dir_.path() / (std::to_string(c.size) + ".bin");
    write_file(file, pattern(c.size, static_cast<unsigned>(c.size)));
    Recorder reports;
    const std::string key = "up/" + std::to_string(c.size);
    Result<void> up = s3.upload_file(file, key, reports.callback);
    ASSERT_TRUE(up.has_value()) << up.error().report();
    EXPECT_EQ(*reports.values, c.reports);
    // Builds Python tuples with a trailing comma, which Python accepts inside the list literal.
    checks += "(" + py_str(key) + ", " + py_str(file.string()) + "), ";
  }
  // boto3 computes the ETag each form must give: the MD5 of the body, or the MD5 of the parts'
  // MD5s with the number of parts.
  std::string out = boto3("    import hashlib\n    b = " + py_str(bucket) +
                          "\n    for key, path in [" + checks + R"(]:
        data = open(path, 'rb').read()
        if len(data) <= 5242880:
            want = '"%s"' % hashlib.md5(data).hexdigest()
        else:
            parts = [data[i:i + 10485760] for i in range(0, len(data), 10485760)]
            digest = hashlib.md5(b''.join(hashlib.md5(p).digest() for p in parts)).hexdigest()
            want = '"%s-%d"' % (digest, len(parts))
        head = s3.head_object(Bucket=b, Key=key)
        body = s3.get_object(Bucket=b, Key=key)['Body'].read()
        etag = head['ETag']
        print(key, etag == want, etag[etag.index('-'):] if '-' in etag else 'single', body == data)
    print(len(s3.list_multipart_uploads(Bucket=b).get('Uploads', [])))
  )");
  // Multipart ETags end in -N: one part for 5,242,881 bytes and three for 20,971,521. The final 0
  // means no multipart upload was left open.
  EXPECT_EQ(out,
            "up/0 True single True\nup/5242880 True single True\n"
            "up/5242881 True -1\" True\nup/20971521 True -3\" True\n0\n");

  // A missing local file fails before any progress is reported.
  Recorder none;
  Result<void> missing = s3.upload_file(dir_.path() / "absent.bin", "x", none.callback);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to get file metadata");
  EXPECT_THAT(*none.values, IsEmpty());

  // The 5 MiB file takes the single-put path and fails with a flat message and no cause. The file
  // one byte larger takes the multipart path and fails at its first step. Both accept a null
  // progress callback.
  S3Manager gone = connect("no-such-bucket-here");
  Result<void> small = gone.upload_file(dir_.path() / "5242880.bin", "x", nullptr);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message(), "Failed to upload object: service error");
  EXPECT_EQ(small.error().cause(), nullptr);
  Result<void> large = gone.upload_file(dir_.path() / "5242881.bin", "x", nullptr);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().message(), "Failed to create multipart upload");
}

TEST_P(S3ManagerOn, DownloadsAreByteExactAndGoThroughATemporaryFile) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  const std::string big = pattern(20'971'521, 7);
  put(s3, "big", big);
  put(s3, "short", "ten bytes!");
  put(s3, "empty", "");

  // Neither a nor b exists beforehand, so the download must create the parent directories.
  const std::filesystem::path dest = dir_.path() / "a" / "b" / "big.bin";
  // The temporary file sits next to the destination and carries the .kel-part suffix.
  const std::filesystem::path part = dir_.path() / "a" / "b" / "big.bin.kel-part";
  bool seen_part = false, seen_dest = false;
  auto values = std::make_shared<std::vector<std::uint64_t>>();
  // At the first report the data must be going into the part file while the destination does not
  // exist yet, which shows the file is moved into place only after the transfer. values is shared
  // with the callback, so the test can read it after the download.
  auto cb = std::make_shared<ProgressReporter>([&, values](std::uint64_t n) {
    if (values->empty()) {
      seen_part = std::filesystem::exists(part);
      seen_dest = std::filesystem::exists(dest);
    }
    values->push_back(n);
  });
  Result<void> down = s3.download_file("big", dest, cb);
  ASSERT_TRUE(down.has_value()) << down.error().report();
  EXPECT_TRUE(read_file(dest) == big);
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_TRUE(seen_part);
  EXPECT_FALSE(seen_dest);
  // Unlike uploads, a download does not open with a 0 report: the first value is already positive,
  // and the last equals the object size.
  ASSERT_GE(values->size(), 2u);
  EXPECT_TRUE(std::is_sorted(values->begin(), values->end()));
  EXPECT_GT(values->front(), 0u);
  EXPECT_EQ(values->back(), big.size());

  // A longer file is replaced completely; an empty object gives an empty file and no report.
  const std::filesystem::path existing = dir_.path() / "existing.bin";
  // 5,000 bytes, longer than the ten bytes downloaded over it, so any leftover tail would show.
  write_file(existing, std::string(5000, 'o'));
  ASSERT_TRUE(s3.download_file("short", existing).has_value());
  EXPECT_EQ(read_file(existing), "ten bytes!");
  Recorder empty_reports;
  ASSERT_TRUE(s3.download_file("empty", dir_.path() / "empty.bin", empty_reports.callback));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "empty.bin"), 0u);
  EXPECT_THAT(*empty_reports.values, IsEmpty());

  // A failed download leaves the existing destination untouched.
  Result<void> missing = s3.download_file("nope", existing);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to get object");
  EXPECT_EQ(read_file(existing), "ten bytes!");

  // Cancelled after its first chunk: the destination keeps what it held, no part file stays.
  std::stop_source stop;
  // Requests a stop at the first progress report, so the transfer is cut after one chunk.
  auto cancel = std::make_shared<ProgressReporter>([&](std::uint64_t) { stop.request_stop(); });
  Result<void> cancelled = s3.download_file("big", existing, cancel, stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  // The cancellation is recognisable through aws::is_cancelled, as distinct from a service
  // failure.
  EXPECT_TRUE(aws::is_cancelled(cancelled.error())) << cancelled.error().report();
  EXPECT_EQ(read_file(existing), "ten bytes!");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "existing.bin.kel-part"));
}

TEST_P(S3ManagerOn, CopiesWithinABucketReportAndCopyExactly) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  const std::string awkward = "src/a b+c%d?ü.bin";
  put(s3, "src/exact", pattern(5'242'880, 1));
  put(s3, "src/over", pattern(5'242'881, 2));
  put(s3, awkward, pattern(100, 3));
  put(s3, "src/empty", "");
  struct Case {
    std::string from, to;
    std::vector<std::uint64_t> reports;
  };
  // The 5,242,880-byte copy jumps straight from 0 to its size, while 5,242,881 bytes also reports
  // 4,980,736 in between. An empty object still reports 0 twice.
  const std::vector<Case> cases = {
      {"src/exact", "dst/exact", {0, 5'242'880}},
      {"src/over", "dst/over", {0, 4'980'736, 5'242'881}},
      {awkward, "dst/a b+c%d?ü.bin", {0, 100}},
      {"src/empty", "dst/empty", {0, 0}},
  };
  std::string pairs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Recorder reports;
    Result<void> copied = s3.copy_object_with_progress(c.from, c.to, reports.callback);
    ASSERT_TRUE(copied.has_value()) << copied.error().report();
    EXPECT_EQ(*reports.values, c.reports);
    pairs += "(" + py_str(c.from) + ", " + py_str(c.to) + "), ";
  }
  // copy_object is the variant without a progress callback. Its pair is checked by boto3 along
  // with the others.
  ASSERT_TRUE(s3.copy_object("src/over", "dst/again").has_value());
  pairs += "('src/over', 'dst/again'), ";

  Recorder none;
  // A missing source fails at the metadata read, before any report.
  Result<void> missing = s3.copy_object_with_progress("src/nope", "dst/nope", none.callback);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to get object metadata");
  EXPECT_THAT(*none.values, IsEmpty());

  std::string out = boto3("    b = " + py_str(bucket) + "\n    for src, dst in [" + pairs + R"(]:
        same = s3.get_object(Bucket=b, Key=src)['Body'].read() == \
               s3.get_object(Bucket=b, Key=dst)['Body'].read()
        print(same, '-' in s3.head_object(Bucket=b, Key=dst)['ETag'])
    print(len(s3.list_multipart_uploads(Bucket=b).get('Uploads', [])))
  )");
  // One line per pair: every copy matches its source, only the 5,242,881-byte copies carry a
  // multipart ETag, and no multipart upload remains open.
  EXPECT_EQ(out, "True False\nTrue True\nTrue False\nTrue False\nTrue True\n0\n");
}

// What a copy calls a version is the same from a HeadObject and from a GET's answer (ETag, size
// and Last-Modified in whole seconds), and the same bytes written again in a later second are
// another version: the ETag and size stay, Last-Modified moves.
TEST_P(S3ManagerOn, AHeadAndAGetOfOneVersionAgreeAndTheSameBytesWrittenAgainDoNot) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  // Fourteen bytes, hence the expected size of 14.
  put(s3, "v", "the same bytes");
  Result<std::optional<ObjectVersion>> headed = s3.get_object_version("v");
  ASSERT_TRUE(headed.has_value()) << headed.error().report();
  ASSERT_TRUE(headed->has_value());
  const ObjectVersion first = **headed;
  ASSERT_TRUE(first.last_modified.has_value());
  EXPECT_EQ(first.size, 14);

  aws::s3::ObjectSink sink;
  // A sink that discards the body, because only the head that the GET returns is compared.
  sink.on_chunk = [](std::span<const char>) -> Result<void> { return {}; };
  Result<aws::s3::ObjectHead> got = s3.client->get_object({bucket, "v", std::nullopt}, sink);
  ASSERT_TRUE(got.has_value()) << got.error().report();
  // version_of must turn the GET's head into the same ObjectVersion that the HEAD gave.
  EXPECT_TRUE(s3_rules::version_of(*got) == first);

  // The write-back must land in a later second than the first write for its date to differ.
  std::this_thread::sleep_until(*first.last_modified + std::chrono::seconds(1));
  put(s3, "v", "the same bytes");
  Result<std::optional<ObjectVersion>> again = s3.get_object_version("v");
  ASSERT_TRUE(again.has_value() && again->has_value());
  // Same ETag and same size, but a later date, so the two versions compare unequal.
  EXPECT_EQ((*again)->etag, first.etag);
  EXPECT_EQ((*again)->size, first.size);
  EXPECT_FALSE(**again == first);
}

// A metadata replace is bound to the ETag its HeadObject read: it goes through on the object
// as read, and an object that another client replaced meanwhile is left exactly as that client
// wrote it (412).
TEST_P(S3ManagerOn, MetadataReplaceCopiesOnlyTheObjectThatWasRead) {
  const std::string bucket = new_bucket();
  S3Manager s3 = connect(bucket);
  // Reads the object back through boto3, independently of S3Manager, and prints its body, content
  // type and sorted user metadata.
  const std::string show = "h = s3.head_object(Bucket=" + py_str(bucket) +
                           ", Key='m')\n"
                           "print(s3.get_object(Bucket=" +
                           py_str(bucket) + ", Key='m')['Body'].read(), h['ContentType'], " +
                           "sorted(h['Metadata'].items()))";
  // Writes through boto3 so the object starts with a content type and user metadata that the
  // replace must preserve.
  boto3("s3.put_object(Bucket=" + py_str(bucket) +
        ", Key='m', Body=b'one', ContentType='text/plain', Metadata={'a': '1'})");
  Result<ObjectMetadata> read = s3.head_object_metadata("m");
  ASSERT_TRUE(read.has_value()) << read.error().report();
  ASSERT_TRUE(read->etag.has_value());
  // The ETag keeps its surrounding double quotes as the server sent them.
  EXPECT_TRUE(read->etag->starts_with('"') && read->etag->ends_with('"')) << *read->etag;
  // The copy keeps the ETag read above, and that ETag is what binds the replace to this version.
  ObjectMetadata edited = *read;
  edited.user["b"] = "2";
  Result<void> saved = s3.replace_object_metadata("m", edited);
  ASSERT_TRUE(saved.has_value()) << saved.error().report();
  // The body and content type survive, and the new key joins the existing one.
  EXPECT_EQ(boto3(show), "b'one' text/plain [('a', '1'), ('b', '2')]\n");

  if (GetParam() == Server::Moto) {
    GTEST_SKIP() << "moto copies whatever the ETag condition of the copy source says";
  }
  // Another client replaces the object after the read, so edited.etag no longer matches.
  boto3("s3.put_object(Bucket=" + py_str(bucket) +
        ", Key='m', Body=b'two', ContentType='text/html', Metadata={'z': '9'})");
  edited.user["c"] = "3";
  Result<void> stale = s3.replace_object_metadata("m", edited);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "Failed to update object metadata");
  EXPECT_EQ(aws::http_status(stale.error()), 412) << stale.error().report();
  // The object is left exactly as the other client wrote it.
  EXPECT_EQ(boto3(show), "b'two' text/html [('z', '9')]\n");
}

TEST_P(S3ManagerOn, CopiesFromAnotherBucketOnTheServer) {
  const std::string source_bucket = new_bucket("-src");
  const std::string dest_bucket = new_bucket("-dst");
  S3Manager source = connect(source_bucket);
  S3Manager dest = connect(dest_bucket);
  put(source, "big", pattern(5'242'881, 4));
  put(source, "dir/small b", pattern(1000, 5));
  put(source, "empty", "");
  struct Case {
    std::string from, to;
    std::vector<std::uint64_t> reports;
  };
  // "big" is one byte over 5 MiB and is expected to report the same intermediate value as the copy
  // within a bucket.
  const std::vector<Case> cases = {
      {"big", "copied/big", {0, 4'980'736, 5'242'881}},
      {"dir/small b", "copied/small b", {0, 1000}},
      {"empty", "copied/empty", {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Recorder reports;
    // The destination connection copies from source_bucket on the same server.
    Result<void> copied = dest.copy_from_bucket(source_bucket, c.from, c.to, reports.callback);
    ASSERT_TRUE(copied.has_value()) << copied.error().report();
    EXPECT_EQ(*reports.values, c.reports);
  }
  Recorder refused;
  Result<void> missing =
      dest.copy_from_bucket(source_bucket, "nope", "copied/nope", refused.callback);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to copy from another bucket");
  // A missing source still gets the opening 0 report before the failure.
  EXPECT_THAT(*refused.values, ElementsAre(0u));

  std::string out = boto3("    src, dst = " + py_str(source_bucket) + ", " + py_str(dest_bucket) +
                          R"(
    for a, b in [('big', 'copied/big'), ('dir/small b', 'copied/small b'), ('empty', 'copied/empty')]:
        print(s3.get_object(Bucket=src, Key=a)['Body'].read() ==
              s3.get_object(Bucket=dst, Key=b)['Body'].read())
  )");
  // Each copied object matches its source byte for byte.
  EXPECT_EQ(out, "True\nTrue\nTrue\n");
}

TEST_P(S3ManagerOn, CopiesBetweenConnectionsStreamLargeObjectsIntoParts) {
  const S3Server& srv = server();
  const std::string source_bucket = new_bucket("-src");
  const std::string dest_bucket = new_bucket("-dst");
  S3Manager source = connect(source_bucket);
  // The destination works with TestRole's temporary credentials, not the user's keys.
  S3Manager dest = connect(dest_bucket, {srv.role_arn});
  struct Case {
    std::string key;
    std::size_t size;
  };
  // The sizes straddle the upload boundaries: three parts, one part, exactly 5 MiB, small and
  // empty.
  const std::vector<Case> cases = {{"large", 20'971'521},
                                   {"mid", 5'242'881},
                                   {"limit", 5'242'880},
                                   {"small", 1000},
                                   {"empty", 0}};
  for (const Case& c : cases) put(source, c.key, pattern(c.size, static_cast<unsigned>(c.size)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Recorder reports;
    // copy_via_download takes the source connection, so the copy reads with the user's keys and
    // writes with the role's credentials.
    Result<void> copied = dest.copy_via_download(source, c.key, "in/" + c.key, reports.callback);
    ASSERT_TRUE(copied.has_value()) << copied.error().report();
    const std::vector<std::uint64_t>& v = *reports.values;
    // The exact sequences are not fixed here. Each one must start at 0, end at the size and never
    // step back.
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v.front(), 0u);
    EXPECT_EQ(v.back(), c.size);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    if (c.size == 0) {
      EXPECT_THAT(v, ElementsAre(0u, 0u));
    }
    // For the three-part object, the test requires more than three values.
    if (c.size > 10'485'760) {
      EXPECT_GT(v.size(), 3u);
    }
  }
  // A missing source fails at the read. This call passes no progress callback.
  Result<void> missing = dest.copy_via_download(source, "nope", "in/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to get source object");

  std::string out = boto3("    src, dst = " + py_str(source_bucket) + ", " + py_str(dest_bucket) +
                          R"(
    for k in ['large', 'mid', 'limit', 'small', 'empty']:
        same = s3.get_object(Bucket=src, Key=k)['Body'].read() == \
               s3.get_object(Bucket=dst, Key='in/' + k)['Body'].read()
        etag = s3.head_object(Bucket=dst, Key='in/' + k)['ETag']
        print(k, same, etag[-3:] if '-' in etag else 'single')
    print(len(s3.list_multipart_uploads(Bucket=dst).get('Uploads', [])))
  )");
  // The ETags show three parts for large and one for mid, while the 5 MiB object and smaller ones
  // went in a single put. No upload is left open.
  EXPECT_EQ(out,
            "large True -3\"\nmid True -1\"\nlimit True single\nsmall True single\n"
            "empty True single\n0\n");
}

}  // namespace
}  // namespace kel::testing
