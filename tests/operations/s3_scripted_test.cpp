// S3Manager against a scripted loopback server, for answers the real gateway never gives:
// listings that claim more pages without a token, bodies cut short, parts acknowledged
// without an ETag, an AssumeRole answer without credentials; and the requests that must not
// be sent at all (an empty range, an upload of a FIFO).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "operations/preview/file_loader.hpp"
#include "operations/s3.hpp"
#include "operations/transfer_tasks.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/support/process.hpp"

namespace kel {
namespace {

using kel::testing::http_answer;
using kel::testing::ScopedEnv;
using kel::testing::ScriptedServer;
using kel::testing::SeenRequest;
using kel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "scripted-secret-key-never-shown";

std::string list_page(const std::string& inner) {
  return http_answer(200, "<ListBucketResult>" + inner + "</ListBucketResult>");
}

// The answer of CreateMultipartUpload, for the upload "up-1".
std::string upload_created() {
  return http_answer(200,
                     "<InitiateMultipartUploadResult><UploadId>up-1</UploadId>"
                     "</InitiateMultipartUploadResult>");
}

struct Recorder {
  std::shared_ptr<std::vector<std::uint64_t>> values =
      std::make_shared<std::vector<std::uint64_t>>();
  ProgressCallback callback =
      std::make_shared<ProgressReporter>([v = values](std::uint64_t n) { v->push_back(n); });
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class ScriptedS3 : public ::testing::Test {
 protected:
  S3Manager connect(const ScriptedServer& server) {
    Result<S3Manager> m =
        S3Manager::create("bkt", {}, "default", "us-east-1", server.endpoint(), true);
    EXPECT_TRUE(m.has_value());
    return std::move(*m);
  }

  ScopedEnv key_{"AWS_ACCESS_KEY_ID", "AKIDSCRIPTED"};
  ScopedEnv secret_{"AWS_SECRET_ACCESS_KEY", kSecret};
  ScopedEnv token_{"AWS_SESSION_TOKEN", std::nullopt};
  ScopedEnv profile_{"AWS_PROFILE", std::nullopt};
  ScopedEnv config_{"AWS_CONFIG_FILE", "/dev/null"};
  ScopedEnv credentials_{"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"};
  ScopedEnv imds_{"AWS_EC2_METADATA_DISABLED", "true"};
  ScopedEnv endpoint_{"AWS_ENDPOINT_URL", std::nullopt};
  ScopedEnv s3_endpoint_{"AWS_ENDPOINT_URL_S3", std::nullopt};
  ScopedEnv sts_endpoint_{"AWS_ENDPOINT_URL_STS", std::nullopt};
  TempDir dir_;
};

TEST_F(ScriptedS3, ListingJoinsPagesSortsAndRefusesPagesThatLeadNowhere) {
  std::string mode = "pages";
  ScriptedServer server([&](const SeenRequest& r) {
    bool second = r.target.find("continuation-token=t1") != std::string::npos;
    if (mode == "pages" && !second) {
      return list_page(
          "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
          "<CommonPrefixes><Prefix>database/</Prefix></CommonPrefixes>"
          "<Contents><Key>data</Key><Size>3</Size></Contents>"
          "<Contents><Key>data.csv</Key><LastModified>2024-01-02T12:30:45.750Z</LastModified>"
          "</Contents>");
    }
    if (mode == "pages") {
      return list_page(
          "<IsTruncated>false</IsTruncated>"
          "<CommonPrefixes><Prefix>data/</Prefix></CommonPrefixes>"
          "<Contents><Key>dataB</Key><Size>1</Size></Contents>"
          "<Contents><Key>dataA/</Key><Size>0</Size></Contents>"
          "<Contents><Key>data.a</Key><Size>7</Size></Contents>");
    }
    if (mode == "no token") return list_page("<IsTruncated>true</IsTruncated>");
    if (mode == "same token") {
      return list_page(
          "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>");
    }
    // "fails later": two good pages, then a refusal.
    if (r.target.find("continuation-token=t2") != std::string::npos) {
      return http_answer(403, "<Error><Code>AccessDenied</Code></Error>");
    }
    return list_page("<IsTruncated>true</IsTruncated><NextContinuationToken>" +
                     std::string(second ? "t2" : "t1") +
                     "</NextContinuationToken><Contents><Key>x</Key></Contents>");
  });
  S3Manager s3 = connect(server);

  Result<std::vector<S3ObjectInfo>> listed = s3.list_objects("data");
  ASSERT_TRUE(listed.has_value()) << listed.error().report();
  const UtcDateTime at{1704198645, 0};  // 2024-01-02 12:30:45, the fraction dropped
  EXPECT_THAT(*listed, ElementsAre(S3ObjectInfo{"data/", 0, std::nullopt, true},
                                   S3ObjectInfo{"database/", 0, std::nullopt, true},
                                   S3ObjectInfo{"data.a", 7, std::nullopt, false},
                                   S3ObjectInfo{"data.csv", 0, at, false},
                                   S3ObjectInfo{"dataB", 1, std::nullopt, false}));
  std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0].target, EndsWith("&prefix=data"));
  EXPECT_THAT(seen[0].target, HasSubstr("delimiter=%2F"));
  EXPECT_THAT(seen[0].target, Not(HasSubstr("continuation-token")));
  EXPECT_THAT(seen[0].target, Not(HasSubstr("max-keys")));
  EXPECT_THAT(seen[1].target, HasSubstr("continuation-token=t1"));

  // An empty prefix is still sent.
  mode = "no token";
  Result<std::vector<S3ObjectInfo>> endless = s3.list_objects("");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "Failed to list objects in bucket 'bkt': response error");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_THAT(server.requests().back().target, EndsWith("&prefix="));

  mode = "same token";
  Result<std::vector<S3ObjectInfo>> looping = s3.list_objects("p/");
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().message(), "Failed to list objects in bucket 'bkt': response error");
  EXPECT_EQ(server.requests().size(), 5u);

  mode = "fails later";
  Result<std::vector<S3ObjectInfo>> refused = s3.list_objects("p/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Failed to list objects in bucket 'bkt': service error");
  EXPECT_EQ(refused.error().cause(), nullptr);
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST_F(ScriptedS3, EmptyRangesAndFilesThatAreNotRegularSendNothing) {
  ScriptedServer server([](const SeenRequest&) { return http_answer(200, "unexpected"); });
  S3Manager s3 = connect(server);

  Result<std::vector<std::uint8_t>> empty = s3.get_object_range("empty", 0, -1);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const std::filesystem::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Recorder reports;
  Result<void> up = s3.upload_file(fifo, "fifo", reports.callback);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message(), "Failed to get file metadata: not a regular file");
  EXPECT_TRUE(reports.values->empty());

  Result<void> folder = s3.upload_file(dir_.path(), "dir", nullptr);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "Failed to get file metadata: not a regular file");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ScriptedS3, BodiesCutShortAreErrorsAndNeverLeaveAShortFile) {
  ScriptedServer server([](const SeenRequest& r) {
    if (r.target.find("missing") != std::string::npos) {
      return http_answer(404, "<Error><Code>NoSuchKey</Code></Error>");
    }
    // 1000 bytes announced, 100 sent, then the connection closes.
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
           std::string(100, 'x');
  });
  S3Manager s3 = connect(server);

  const std::filesystem::path existing = dir_.path() / "existing.bin";
  write_text(existing, "the old content stays");
  Recorder reports;
  Result<void> cut = s3.download_file("cut", existing, reports.callback);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "response error");
  EXPECT_EQ(read_text(existing), "the old content stays");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "existing.bin.kel-part"));
  for (std::uint64_t v : *reports.values) EXPECT_LE(v, 100u);

  const std::filesystem::path fresh = dir_.path() / "new" / "fresh.bin";
  ASSERT_FALSE(s3.download_file("cut", fresh).has_value());
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "new" / "fresh.bin.kel-part"));

  Result<std::vector<std::uint8_t>> range = s3.get_object_range("cut", 0, 999);
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().message(), "response error");

  // A refused request touches nothing local: no folder, no file.
  const std::filesystem::path nowhere = dir_.path() / "not" / "made.bin";
  Result<void> missing = s3.download_file("missing", nowhere);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to get object");
  EXPECT_EQ(aws::service_error_code(missing.error()), "NoSuchKey");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "not"));
  Result<std::vector<std::uint8_t>> missing_range = s3.get_object_range("missing", 0, 9);
  ASSERT_FALSE(missing_range.has_value());
  EXPECT_EQ(missing_range.error().message(), "Failed to get object range");
}

// An answer to a GET sent without Range is the whole object only when it says so: a 206, or a
// Content-Range of other bytes or of another total (a gateway or cache that went wrong on the
// way), is none, however well its body arrives, and is looked at no further. An answer whose body
// ends with the connection, as HTTP/1.1 allows, is taken as whole only when a HeadObject then
// gives its size: on the answer's ETag when it has one (a refusal, or an answer with another
// ETag, is an object that changed), plainly when it has none (and then of the answer's
// Last-Modified). A download and a copy through this process each fail saying what came against
// what was asked, or as changed, and commit nothing; an answer with a length is taken at its word
// and looked at no more.
TEST_F(ScriptedS3, AnAnswerIsWholeOnlyWhenItSaysSoAndAHeadObjectGivesTheSizeItLacks) {
  struct Case {
    const char* what;
    std::string get;   // the GetObject answer; its body is "abc"
    std::string head;  // the HeadObject answer; none when none may be sent
    std::optional<std::string> if_match;
    std::string download_error;  // empty for a whole answer
    std::string copy_error;
  };
  const std::string plain = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc";
  const std::string tagged = "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nConnection: close\r\n\r\nabc";
  const std::string dated =
      "HTTP/1.1 200 OK\r\nLast-Modified: Wed, 01 Jan 2025 00:00:00 GMT\r\nConnection: "
      "close\r\n\r\nabc";
  auto head_of = [](const std::string& length) {
    return "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Length: " + length +
           "\r\nConnection: close\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"no ETag, longer object", plain, head_of("5"), std::nullopt,
       "Received 3 bytes of an object of 5 bytes", "Received 3 bytes of an object of 5 bytes"},
      {"no ETag, whole", plain, head_of("3"), std::nullopt, "", ""},
      {"ETag, shorter object", tagged, head_of("2"), "\"e1\"",
       "Received 3 bytes of an object of 2 bytes", "Received 3 bytes of an object of 2 bytes"},
      {"ETag, changed", tagged,
       "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "\"e1\"", "Object changed since it was opened", "Source changed during the copy"},
      {"ETag, head without a length", tagged,
       "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nConnection: close\r\n\r\n", "\"e1\"",
       "Failed to get object", "Failed to get source object"},
      // A server that ignores If-Match on HEAD answers for whatever the key holds now.
      {"ETag, look answered by another ETag", tagged,
       "HTTP/1.1 200 OK\r\nETag: \"e2\"\r\nContent-Length: 3\r\nConnection: close\r\n\r\n",
       "\"e1\"", "Object changed since it was opened", "Source changed during the copy"},
      {"no ETag, look at another Last-Modified", dated,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nLast-Modified: Wed, 01 Jan 2025 00:00:01 GMT\r\n"
       "Connection: close\r\n\r\n",
       std::nullopt, "Object changed since it was opened", "Source changed during the copy"},
      {"no ETag, look at the same Last-Modified", dated,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nLast-Modified: Wed, 01 Jan 2025 00:00:00 GMT\r\n"
       "Connection: close\r\n\r\n",
       std::nullopt, "", ""},
      {"with a length", http_answer(200, "abc"), "", std::nullopt, "", ""},
      {"206", http_answer(206, "abc", "Content-Range: bytes 0-2/10\r\n"), "", std::nullopt,
       "Received bytes 0-2 of an object of 10 bytes",
       "Received bytes 0-2 of an object of 10 bytes"},
      {"200 with another total", http_answer(200, "abc", "Content-Range: bytes 0-2/10\r\n"), "",
       std::nullopt, "Received bytes 0-2 of an object of 10 bytes",
       "Received bytes 0-2 of an object of 10 bytes"},
      {"206 of every byte", http_answer(206, "abc", "Content-Range: bytes 0-2/3\r\n"), "",
       std::nullopt, "Received a 206 answer with Content-Range 'bytes 0-2/3' for the whole object",
       "Received a 206 answer with Content-Range 'bytes 0-2/3' for the whole object"},
      {"206 without Content-Range", http_answer(206, "abc"), "", std::nullopt,
       "Received a 206 answer without Content-Range for the whole object",
       "Received a 206 answer without Content-Range for the whole object"},
      {"200 of every byte", http_answer(200, "abc", "Content-Range: bytes 0-2/3\r\n"), "",
       std::nullopt, "", ""},
  };
  const Case* current = nullptr;
  ScriptedServer server([&](const SeenRequest& r) {
    if (r.method == "GET") return current->get;
    if (r.method == "HEAD") return current->head;
    return http_answer(200, "");  // the PutObject of the copy
  });
  S3Manager s3 = connect(server);
  const std::filesystem::path local = dir_.path() / "local.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    const std::size_t before = server.requests().size();
    write_text(local, "the old content stays");
    Result<void> downloaded = s3.download_file("key", local);
    Result<void> copied = s3.copy_via_download(s3, "key", "copy");
    if (c.download_error.empty()) {
      EXPECT_TRUE(downloaded.has_value()) << downloaded.error().message();
      EXPECT_TRUE(copied.has_value()) << copied.error().message();
      EXPECT_EQ(read_text(local), "abc");
    } else {
      // Every row is reported: a row that fails goes on to the next one.
      EXPECT_FALSE(downloaded.has_value());
      if (!downloaded) {
        EXPECT_EQ(downloaded.error().message(), c.download_error);
      }
      EXPECT_FALSE(copied.has_value());
      if (!copied) {
        EXPECT_EQ(copied.error().message(), c.copy_error);
      }
      EXPECT_EQ(read_text(local), "the old content stays");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "local.bin.kel-part"));
    std::vector<SeenRequest> seen = server.requests();
    seen.erase(seen.begin(), seen.begin() + static_cast<long>(before));
    std::vector<std::string> methods;
    for (const SeenRequest& r : seen) {
      methods.push_back(r.method);
      if (r.method != "HEAD") continue;
      const bool conditional = r.head.find("If-Match: ") != std::string::npos ||
                               r.head.find("if-match: ") != std::string::npos;
      EXPECT_EQ(conditional, c.if_match.has_value());
      if (c.if_match) {
        EXPECT_THAT(r.head, HasSubstr("f-Match: " + *c.if_match + "\r\n"));
      }
    }
    std::vector<std::string> expected = {"GET", "GET"};
    if (!c.head.empty()) expected = {"GET", "HEAD", "GET", "HEAD"};
    if (c.copy_error.empty()) expected.push_back("PUT");  // only a whole copy is put
    EXPECT_EQ(methods, expected);
  }
}

// A ranged read keeps no more than its range, whatever the server sends: a 206 must name the
// asked range, a 200 (Range ignored) is taken only when its whole body fits a range from 0, and a
// body without a length is cut off at the range's. A length announced beyond all sense fails
// before anything is allocated for it. Refused heads fail the request ("Failed to get object
// range"); a body that runs past the range fails its reading ("response error").
TEST_F(ScriptedS3, RangedReadsKeepOnlyTheirRangeWhateverTheServerSends) {
  auto chunked = [](int status, const std::string& extra, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" + extra + "\r\n";
    for (std::size_t at = 0; at < body.size(); at += 4096) {
      const std::string piece = body.substr(at, 4096);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const std::string object = std::string(100'000, 'a') + std::string(100'000, 'b');
  struct Case {
    std::string answer;
    std::int64_t start, end;
    std::string outcome;  // the bytes, or the error's message after "error: "
  };
  const std::vector<Case> cases = {
      {http_answer(206, object.substr(10, 10), "Content-Range: bytes 10-19/200000\r\n"), 10, 19,
       object.substr(10, 10)},
      {http_answer(200, "short object"), 0, 99, "short object"},
      {chunked(200, "", "short object"), 0, 99, "short object"},
      {chunked(200, "", object), 0, 99, "error: response error"},
      {chunked(206, "Content-Range: bytes 0-99/200000\r\n", object), 0, 99,
       "error: response error"},
      {http_answer(200, object), 0, 99, "error: Failed to get object range"},
      {http_answer(200, object), 100, 200099, "error: Failed to get object range"},
      {http_answer(206, object.substr(0, 100), "Content-Range: bytes 0-99/200000\r\n"), 50, 149,
       "error: Failed to get object range"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\nConnection: close\r\n\r\n" +
           object,
       0, 102399, "error: Failed to get object range"},
  };
  std::size_t next = 0;
  ScriptedServer server([&](const SeenRequest&) { return cases[next].answer; });
  S3Manager s3 = connect(server);
  for (; next < cases.size(); ++next) {
    const Case& c = cases[next];
    SCOPED_TRACE(next);
    Result<std::vector<std::uint8_t>> got = s3.get_object_range("k", c.start, c.end);
    EXPECT_EQ(got ? std::string(got->begin(), got->end()) : "error: " + got.error().message(),
              c.outcome);
    if (!got && got.error().message() != "response error") {
      EXPECT_EQ(aws::error_details(got.error())->kind, aws::ErrorKind::Response);
    }
  }
  EXPECT_THAT(server.requests().back().head, HasSubstr("Range: bytes=0-102399\r\n"));
}

// A copy between connections sizes its parts by the length the source announces, never its
// memory: a length beyond what S3 can hold is refused at the head, and one that is merely huge
// takes no more than the bytes that really came. Nothing reaches the destination either way.
TEST_F(ScriptedS3, CopyBetweenConnectionsTakesNoMemoryOnTheSourcesWord) {
  for (const char* length : {"9223372036854775807", "4398046511104"}) {
    SCOPED_TRACE(length);
    ScriptedServer source_server([&](const SeenRequest&) {
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) +
             "\r\nConnection: close\r\n\r\n" + std::string(6'000'000, 'x');
    });
    ScriptedServer dest_server([](const SeenRequest&) { return http_answer(500, ""); });
    S3Manager source = connect(source_server);
    S3Manager dest = connect(dest_server);
    Result<void> copied = dest.copy_via_download(source, "k", "copy");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message(), "response error");
    EXPECT_TRUE(dest_server.requests().empty());
  }
}

// A size near 2^63 from HeadObject is planned without overflow: 10,000 parts of a whole number
// of MiB, the first one's range as S3 would be asked for it. The refused part ends the copy.
TEST_F(ScriptedS3, ACopyOfASizeNearTwoToTheSixtyThreePlansItsPartsWithoutOverflow) {
  ScriptedServer server([](const SeenRequest& r) {
    if (r.method == "HEAD") {
      return std::string(
          "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\nConnection: close\r\n\r\n");
    }
    if (r.method == "POST") {
      return upload_created();
    }
    if (r.method == "DELETE") return http_answer(204, "");
    return http_answer(416, "<Error><Code>InvalidRange</Code></Error>");
  });
  S3Manager s3 = connect(server);
  Recorder reports;
  Result<void> copy = s3.copy_object_with_progress("src", "dst", reports.callback);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(), "Failed to copy part 1: service error");
  EXPECT_THAT(*reports.values, ElementsAre(0u));
  std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);  // HEAD, create, the part, the look at the source, the abort
  EXPECT_THAT(seen[2].head, HasSubstr("x-amz-copy-source-range: bytes=0-922337204502527\r\n"));
  EXPECT_EQ(seen[3].method, "HEAD");
  EXPECT_EQ(seen[4].method, "DELETE");
}

TEST_F(ScriptedS3, PartsAnsweredWithoutAnETagFailAndTheUploadIsAborted) {
  std::string complete_status = "ok";
  ScriptedServer server([&](const SeenRequest& r) {
    const std::string& t = r.target;
    if (r.method == "HEAD") {
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 6000000\r\nConnection: close\r\n\r\n");
    }
    if (r.method == "POST" && t.find("?uploads") != std::string::npos) {
      return upload_created();
    }
    if (r.method == "POST") return http_answer(403, "<Error><Code>AccessDenied</Code></Error>");
    if (r.method == "DELETE") return http_answer(204, "");
    if (t.find("with-etag") != std::string::npos) {
      return http_answer(200, "", "ETag: \"abc\"\r\n");
    }
    return http_answer(200, "");  // UploadPart or UploadPartCopy without any ETag
  });
  S3Manager s3 = connect(server);
  const std::filesystem::path file = dir_.path() / "big.bin";
  write_text(file, std::string(5'242'881, 'z'));

  auto methods_and_targets = [&](std::size_t from) {
    std::vector<std::string> out;
    std::vector<SeenRequest> seen = server.requests();
    for (std::size_t i = from; i < seen.size(); ++i) {
      const std::string& t = seen[i].target;
      std::size_t q = t.find('?');
      out.push_back(seen[i].method + " " + (q == std::string::npos ? "" : t.substr(q)));
    }
    return out;
  };

  Recorder reports;
  Result<void> up = s3.upload_file(file, "no-etag", reports.callback);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message(), "Failed to upload part 1: response error");
  EXPECT_THAT(*reports.values, ElementsAre(0u));
  EXPECT_THAT(
      methods_and_targets(0),
      ElementsAre("POST ?uploads=", "PUT ?partNumber=1&uploadId=up-1", "DELETE ?uploadId=up-1"));

  Recorder copy_reports;
  Result<void> copy = s3.copy_object_with_progress("src", "no-etag", copy_reports.callback);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(), "Failed to copy part 1: response error");
  EXPECT_THAT(*copy_reports.values, ElementsAre(0u));
  EXPECT_THAT(methods_and_targets(3),
              ElementsAre("HEAD ", "POST ?uploads=", "PUT ?partNumber=1&uploadId=up-1", "HEAD ",
                          "DELETE ?uploadId=up-1"));
  // The part copy names its source and its range.
  EXPECT_THAT(server.requests()[5].head, HasSubstr("x-amz-copy-source: bkt/src\r\n"));
  EXPECT_THAT(server.requests()[5].head, HasSubstr("x-amz-copy-source-range: bytes=0-5999999"));

  // A refused completion is aborted as well.
  Result<void> refused = s3.upload_file(file, "with-etag", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Failed to complete multipart upload");
  EXPECT_EQ(aws::service_error_code(refused.error()), "AccessDenied");
  EXPECT_EQ(methods_and_targets(8).back(), "DELETE ?uploadId=up-1");
}

TEST_F(ScriptedS3, RoleStepsSendOnlyTheirFieldsAndFailWithoutCredentials) {
  ScriptedServer bucket_endpoint([](const SeenRequest&) { return http_answer(500, ""); });
  ScriptedServer sts([](const SeenRequest&) {
    return http_answer(200,
                       "<AssumeRoleResponse><AssumeRoleResult><AssumedRoleUser>"
                       "<Arn>arn:aws:sts::1:assumed-role/R/x</Arn></AssumedRoleUser>"
                       "</AssumeRoleResult></AssumeRoleResponse>");
  });
  ScopedEnv to_sts("AWS_ENDPOINT_URL_STS", sts.endpoint());
  const std::string arn = " arn:aws:iam::123456789012:role/Blanks ";
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  Result<S3Manager> m = S3Manager::create("bkt", {arn, "arn:never:tried"}, "default", "us-east-1",
                                          bucket_endpoint.endpoint(), true);
  auto after = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "Failed to assume role (step 1 of 2): " + arn);
  ASSERT_NE(m.error().cause(), nullptr);
  EXPECT_THAT(m.error().report(), Not(HasSubstr(kSecret)));

  std::vector<SeenRequest> seen = sts.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(bucket_endpoint.requests().empty());
  std::smatch match;
  const std::regex form(
      "Action=AssumeRole&Version=2011-06-15&RoleArn=%20arn%3Aaws%3Aiam%3A%3A123456789012%3Arole"
      "%2FBlanks%20&RoleSessionName=kel-chain-0-([0-9]+)");
  ASSERT_TRUE(std::regex_match(seen[0].body, match, form)) << seen[0].body;
  long long t = std::stoll(match[1]);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_THAT(seen[0].head, Not(HasSubstr(kSecret)));
}

TEST_F(ScriptedS3, AnEmptyChainConnectsWithoutCredentialsAndTheFirstRequestFails) {
  ScopedEnv no_key("AWS_ACCESS_KEY_ID", std::nullopt);
  ScopedEnv no_secret("AWS_SECRET_ACCESS_KEY", std::nullopt);
  ScriptedServer server([](const SeenRequest&) { return list_page(""); });
  Result<S3Manager> m = S3Manager::create("bkt", {}, "nobody", "eu-west-1", server.endpoint(), {});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->bucket, "bkt");
  Result<std::vector<S3ObjectInfo>> listed = m->list_objects("");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().message(),
            "Failed to list objects in bucket 'bkt': failed to construct request");
  EXPECT_TRUE(server.requests().empty());
}

// A metadata replace is one CopyObject of the object onto itself, its key encoded in the copy
// source, and it carries over the storage class and the encryption the head gave; what
// could not go out as headers is refused before any request.
TEST_F(ScriptedS3, MetadataReplaceCopiesTheObjectOntoItselfKeepingItsStorageAndEncryption) {
  ScriptedServer server([](const SeenRequest& r) {
    if (r.method == "HEAD") {
      return http_answer(200, "",
                         "Content-Type: text/plain\r\nExpires: Wed, 02 Jan 2030 03:04:05 GMT\r\n"
                         "x-amz-storage-class: STANDARD_IA\r\n"
                         "x-amz-server-side-encryption: aws:kms\r\n"
                         "x-amz-server-side-encryption-aws-kms-key-id: key-1\r\n"
                         "x-amz-meta-a: 1\r\n");
    }
    return http_answer(200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>");
  });
  S3Manager s3 = connect(server);
  const std::string key = "dir//a b+%\xc3\xa9~.txt";
  Result<ObjectMetadata> head = s3.head_object_metadata(key);
  ASSERT_TRUE(head.has_value()) << head.error().report();
  EXPECT_EQ(head->content_type, "text/plain");
  EXPECT_EQ(head->expires, "Wed, 02 Jan 2030 03:04:05 GMT");
  EXPECT_EQ(head->user, (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(head->storage_class, "STANDARD_IA");

  ObjectMetadata edited = *head;
  edited.content_type.reset();
  edited.cache_control = "no-store";
  ASSERT_TRUE(s3.replace_object_metadata(key, edited).has_value());
  std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].target, "/bkt/dir//a%20b%2B%25%C3%A9~.txt");
  std::string sent = seen[1].head;
  std::transform(sent.begin(), sent.end(), sent.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* line :
       {"\r\nx-amz-copy-source: bkt/dir//a%20b%2b%25%c3%a9~.txt\r\n",
        "\r\nx-amz-metadata-directive: replace\r\n", "\r\nx-amz-storage-class: standard_ia\r\n",
        "\r\nx-amz-server-side-encryption: aws:kms\r\n",
        "\r\nx-amz-server-side-encryption-aws-kms-key-id: key-1\r\n", "\r\nx-amz-meta-a: 1\r\n",
        "\r\ncache-control: no-store\r\n", "\r\nexpires: wed, 02 jan 2030 03:04:05 gmt\r\n"}) {
    EXPECT_THAT(sent, HasSubstr(line));
  }
  EXPECT_THAT(sent, Not(HasSubstr("content-type: text/plain")));

  struct Refused {
    ObjectMetadata metadata;
    const char* message;
  };
  const Refused refused[] = {
      {ObjectMetadata{.user = {{"bad name", "v"}}}, "invalid metadata name or value"},
      {ObjectMetadata{.user = {{"", "v"}}}, "invalid metadata name or value"},
      {ObjectMetadata{.user = {{"ok", "a\r\nx-amz-acl: public-read"}}},
       "invalid metadata name or value"},
      {ObjectMetadata{.user = {{"ok", std::string("a\0b", 3)}}}, "invalid metadata name or value"},
      {ObjectMetadata{.content_disposition = "x\ny"}, "invalid metadata name or value"},
      {ObjectMetadata{.expires = "soon"}, "invalid Expires date"},
  };
  for (const Refused& r : refused) {
    Result<void> saved = s3.replace_object_metadata(key, r.metadata);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), r.message);
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// The head of a HeadObject answer for an object of `size` bytes with this ETag (none when it is
// empty), and with this Last-Modified when one is given.
std::string head_answer(const std::string& etag, std::int64_t size,
                        const std::string& last_modified = "") {
  return "HTTP/1.1 200 OK\r\n" + (etag.empty() ? "" : "ETag: " + etag + "\r\n") +
         "Content-Length: " + std::to_string(size) +
         (last_modified.empty() ? "" : "\r\nLast-Modified: " + last_modified) +
         "\r\nConnection: close\r\n\r\n";
}

constexpr const char* kWritten = "Wed, 01 Jan 2025 00:00:00 GMT";
constexpr const char* kWrittenAgain = "Wed, 01 Jan 2025 00:00:01 GMT";
constexpr std::chrono::sys_seconds kWrittenAt{std::chrono::seconds(1'735'689'600)};

// The requests as "<method> <query>", the way the tables below list them.
std::vector<std::string> methods_and_queries(const std::vector<SeenRequest>& requests) {
  std::vector<std::string> out;
  for (const SeenRequest& r : requests) {
    std::size_t q = r.target.find('?');
    out.push_back(r.method + " " + (q == std::string::npos ? "" : r.target.substr(q)));
  }
  return out;
}

// A copy names the version its first HeadObject found in every CopyObject and UploadPartCopy,
// under both condition names, and a multipart copy looks at the source again before it
// completes: a refused condition, another ETag or size, or a source gone aborts the upload and
// fails as the changed source; only the same version completes.
TEST_F(ScriptedS3, ACopyIsOfTheVersionItsFirstHeadFoundOrFailsAsTheChangedSource) {
  struct Case {
    const char* name;
    std::int64_t size;
    bool refuse_copy;         // the CopyObject or UploadPartCopy answers 412
    std::string second_head;  // the HeadObject before the completion
    std::vector<std::string> requests;
    const char* outcome;  // "" for a copy that completed
  };
  const std::string multipart[] = {"HEAD ", "POST ?uploads=", "PUT ?partNumber=1&uploadId=up-1",
                                   "HEAD "};
  auto with = [&](std::initializer_list<std::string> tail) {
    std::vector<std::string> out(std::begin(multipart), std::end(multipart));
    out.insert(out.end(), tail);
    return out;
  };
  const std::string unchanged = head_answer("\"v1\"", 6'000'000, kWritten);
  const std::vector<Case> cases = {
      {"unchanged", 6'000'000, false, unchanged, with({"POST ?uploadId=up-1"}), ""},
      {"another etag", 6'000'000, false, head_answer("\"v2\"", 6'000'000, kWritten),
       with({"DELETE ?uploadId=up-1"}), "Source changed during the copy"},
      {"another size", 6'000'000, false, head_answer("\"v1\"", 6'000'001, kWritten),
       with({"DELETE ?uploadId=up-1"}), "Source changed during the copy"},
      // Written again with the same bytes: only its Last-Modified tells.
      {"another last-modified", 6'000'000, false, head_answer("\"v1\"", 6'000'000, kWrittenAgain),
       with({"DELETE ?uploadId=up-1"}), "Source changed during the copy"},
      {"without a last-modified", 6'000'000, false, head_answer("\"v1\"", 6'000'000),
       with({"DELETE ?uploadId=up-1"}), "Source changed during the copy"},
      {"gone", 6'000'000, false, http_answer(404, ""), with({"DELETE ?uploadId=up-1"}),
       "Source changed during the copy"},
      // A refused condition is the changed source already: no look, the upload is aborted.
      {"part refused",
       6'000'000,
       true,
       unchanged,
       {"HEAD ", "POST ?uploads=", "PUT ?partNumber=1&uploadId=up-1", "DELETE ?uploadId=up-1"},
       "Source changed during the copy"},
      {"single refused", 100, true, unchanged, {"HEAD ", "PUT "}, "Source changed during the copy"},
      {"single", 100, false, "", {"HEAD ", "PUT "}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int heads = 0;
    ScriptedServer server([&](const SeenRequest& r) {
      const std::string& t = r.target;
      if (r.method == "HEAD") {
        return ++heads == 1 ? head_answer("\"v1\"", c.size, kWritten) : c.second_head;
      }
      if (r.method == "POST" && t.find("?uploads") != std::string::npos) {
        return upload_created();
      }
      if (r.method == "POST") {
        return http_answer(200,
                           "<CompleteMultipartUploadResult><ETag>\"m\"</ETag>"
                           "</CompleteMultipartUploadResult>");
      }
      if (r.method == "DELETE") return http_answer(204, "");
      if (c.refuse_copy) return http_answer(412, "<Error><Code>PreconditionFailed</Code></Error>");
      return http_answer(200, "<CopyObjectResult><ETag>\"p\"</ETag></CopyObjectResult>");
    });
    S3Manager s3 = connect(server);
    Result<ObjectVersion> copied = s3.copy_object("src", "dst");
    EXPECT_EQ(copied ? "" : copied.error().message(), c.outcome);
    if (copied) {
      EXPECT_EQ(*copied, (ObjectVersion{"\"v1\"", c.size, kWrittenAt}));
    }
    for (const SeenRequest& r : server.requests()) {
      if (r.method == "PUT") {
        EXPECT_THAT(r.head, HasSubstr("\r\nx-amz-copy-source-if-match: \"v1\"\r\n"));
        EXPECT_THAT(r.head, HasSubstr("\r\nx-amz-copy-if-match: \"v1\"\r\n"));
      }
    }
    EXPECT_EQ(methods_and_queries(server.requests()), c.requests);
  }
}

// Whatever a CopyObject or an UploadPartCopy fails with (a deleted source answers 404, a
// shortened one 416, a server in trouble 500), the source is looked at once more before anything
// else: gone or at another version, the copy fails as the changed source, its upload is aborted
// and the queued copy sends no GET for a copy through this process; unchanged, or when the look
// itself fails, the copy fails as it did before, and the queued copy goes on through this
// process. Both the copy within the bucket (a rename's) and the queued copy are asked, of a
// source whose HeadObject gave an ETag and of one whose HeadObject gave none (its size and
// Last-Modified are its version then). A 412 to the ETag's condition needs no look: it is the
// changed source; without a condition sent, it is an error like any other.
TEST_F(ScriptedS3, AFailedServerCopyLooksAtTheSourceOnceMore) {
  struct Look {
    const char* name;
    bool gone;
    bool another;  // at another version
    bool refused;  // the look itself refused
  };
  const Look looks[] = {
      {"gone", true, false, false},
      {"another version", false, true, false},
      {"unchanged", false, false, false},
      {"look refused", false, false, true},
  };
  const std::pair<int, const char*> answers[] = {{404, "NoSuchKey"},
                                                 {416, "InvalidRange"},
                                                 {500, "InternalError"},
                                                 {412, "PreconditionFailed"}};
  for (const bool tagged : {true, false}) {
    for (const bool queued : {false, true}) {
      for (const std::int64_t size : {std::int64_t{100}, std::int64_t{6'000'000}}) {
        for (const auto& [status, code] : answers) {
          for (const Look& look : looks) {
            SCOPED_TRACE(std::string(tagged ? "" : "without ETag, ") +
                         (queued ? "queued " : "copy ") + std::to_string(size) + " " +
                         std::to_string(status) + " " + look.name);
            const std::string first = head_answer(tagged ? "\"v1\"" : "", size, kWritten);
            // Without an ETag, only the Last-Modified tells the overwrite with the same bytes.
            const std::string another = tagged ? head_answer("\"v2\"", size, kWritten)
                                               : head_answer("", size, kWrittenAgain);
            int heads = 0;
            ScriptedServer server([&](const SeenRequest& r) {
              if (r.method == "HEAD") {
                if (++heads == 1) return first;
                if (look.gone) return http_answer(404, "<Error><Code>NoSuchKey</Code></Error>");
                if (look.refused)
                  return http_answer(403, "<Error><Code>AccessDenied</Code></Error>");
                return look.another ? another : first;
              }
              if (r.method == "POST") return upload_created();
              if (r.method == "DELETE") return http_answer(204, "");
              if (r.method == "GET")
                return http_answer(403, "<Error><Code>AccessDenied</Code></Error>");
              return http_answer(status, "<Error><Code>" + std::string(code) + "</Code></Error>");
            });
            S3Manager s3 = connect(server);
            // One attempt per request, so that each answer shows as one request.
            aws::s3::S3ClientConfig once = s3.client->config();
            once.retry.max_attempts = 1;
            s3.client = aws::s3::S3Client::create(once);

            std::string outcome;
            if (queued) {
              auto shared = std::make_shared<SharedOperation>();
              s3_copy_task(s3, s3, "bkt", "src", "dst", nullptr, shared, false, {});
              const auto* failed = std::get_if<op_status::Failed>(&shared->operation.status);
              ASSERT_NE(failed, nullptr);
              outcome = failed->message;
            } else {
              Result<ObjectVersion> copied = s3.copy_object("src", "dst");
              ASSERT_FALSE(copied.has_value());
              outcome = copied.error().message();
            }
            std::vector<std::string> expected =
                size > 100
                    ? std::vector<std::string>{"HEAD ",
                                               "POST ?uploads=", "PUT ?partNumber=1&uploadId=up-1",
                                               "HEAD ", "DELETE ?uploadId=up-1"}
                    : std::vector<std::string>{"HEAD ", "PUT ", "HEAD "};
            for (const SeenRequest& r : server.requests()) {
              if (r.method == "PUT") {
                EXPECT_EQ(r.head.find("x-amz-copy-source-if-match: \"v1\"") != std::string::npos,
                          tagged);
              }
            }
            if (tagged && status == 412) {
              // The condition it sent was refused: that is the changed source, with no look.
              expected.erase(expected.end() - (size > 100 ? 2 : 1));
              EXPECT_EQ(outcome, "Source changed during the copy");
            } else if (look.gone || look.another) {
              EXPECT_EQ(outcome, "Source changed during the copy");
            } else if (queued) {
              expected.push_back("GET ");
              EXPECT_EQ(outcome, "Failed to get source object");
            } else {
              EXPECT_EQ(outcome, size > 100 ? "Failed to copy part 1: service error"
                                            : "Failed to copy object");
            }
            EXPECT_EQ(methods_and_queries(server.requests()), expected);
          }
        }
      }
    }
  }
}

// A copy through this process whose GetObject is answered again (a retry) takes the second
// answer only when it is of the version the first one was.
TEST_F(ScriptedS3, CopyBetweenConnectionsRefusesARetriedAnswerOfAnotherVersion) {
  for (const char* second : {"\"v1\"", "\"v2\""}) {
    SCOPED_TRACE(second);
    int gets = 0;
    ScriptedServer source_server([&](const SeenRequest&) {
      // The first answer ends before its body: the client asks again.
      if (++gets == 1) return head_answer("\"v1\"", 5);
      return "HTTP/1.1 200 OK\r\nETag: " + std::string(second) +
             "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    });
    ScriptedServer dest_server([](const SeenRequest&) { return http_answer(200, ""); });
    S3Manager source = connect(source_server);
    S3Manager dest = connect(dest_server);
    Result<void> copied = dest.copy_via_download(source, "k", "copy");
    EXPECT_EQ(gets, 2);
    if (std::string(second) == "\"v1\"") {
      ASSERT_TRUE(copied.has_value()) << copied.error().report();
      ASSERT_EQ(dest_server.requests().size(), 1u);
      EXPECT_EQ(dest_server.requests()[0].body, "hello");
    } else {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().message(), "Source changed during the copy");
      EXPECT_TRUE(dest_server.requests().empty());
    }
  }
}

// Each window after the first is asked with If-Match and the first answer's ETag; a refused
// condition says the object changed.
TEST_F(ScriptedS3, AWindowOnTheConditionOfAnETagSaysWhenTheObjectChanged) {
  bool changed = false;
  ScriptedServer server([&](const SeenRequest&) {
    if (changed) return http_answer(412, "<Error><Code>PreconditionFailed</Code></Error>");
    return http_answer(206, "abc", "ETag: \"v1\"\r\nContent-Range: bytes 0-2/10\r\n");
  });
  S3Manager s3 = connect(server);
  Result<S3Manager::ObjectWindow> first = s3.get_object_window("k", 0, 2, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().report();
  EXPECT_EQ(first->etag, "\"v1\"");
  EXPECT_THAT(server.requests()[0].head, Not(HasSubstr("If-Match")));
  changed = true;
  Result<S3Manager::ObjectWindow> next = s3.get_object_window("k", 3, 5, first->etag);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message(), "Object changed since it was opened");
  EXPECT_THAT(server.requests()[1].head, HasSubstr("\r\nIf-Match: \"v1\"\r\n"));
  // Without a condition, a 412 is no change of the object's.
  Result<S3Manager::ObjectWindow> plain = s3.get_object_window("k", 3, 5, std::nullopt);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), "Failed to get object range");
}

// A server that ignores If-Match on GET answers a preview's window from whatever the key holds
// now. A window is taken only from the preview's version: an answer with another ETag, or whose
// Content-Range (or whole-object length) gives another total, fails as the changed object, the
// first window's as well as a later one's. A preview whose object gave no ETag takes none later.
TEST_F(ScriptedS3, APreviewWindowOfAnotherVersionFailsOnAServerThatIgnoresTheCondition) {
  struct Case {
    const char* what;
    std::optional<std::string> etag;  // of every answer
    int total;                        // of every Content-Range
    bool whole;                  // the whole object of `total` bytes, as a 200, for every window
    std::string head_failure;    // of the opening, after a HeadObject of "v1", 10 bytes
    std::string window_failure;  // of a later window of the version "v1", 10 bytes
  };
  const std::string changed = "Object changed since it was opened";
  const std::vector<Case> cases = {
      {"same version", "\"v1\"", 10, false, "", ""},
      {"another ETag", "\"v2\"", 10, false, changed, changed},
      {"no ETag", std::nullopt, 10, false, changed, changed},
      {"another total", "\"v1\"", 12, false, changed, changed},
      // Range ignored as well: a 200 of a later window's range is no window at all.
      {"the whole of another object", "\"v1\"", 4, true, changed, "Failed to get object range"},
  };
  const std::string object = "0123456789ab";
  const Case* current = nullptr;
  ScriptedServer server([&](const SeenRequest& r) {
    if (r.method == "HEAD") return head_answer("\"v1\"", 10);
    const std::string etag = current->etag ? "ETag: " + *current->etag + "\r\n" : "";
    if (current->whole) {
      return http_answer(200, object.substr(0, static_cast<std::size_t>(current->total)), etag);
    }
    std::smatch range;
    const bool ranged = std::regex_search(r.head, range, std::regex("Range: bytes=(\\d+)-(\\d+)"));
    EXPECT_TRUE(ranged) << r.head;
    const int first = std::stoi(range[1]);
    const int last = std::stoi(range[2]);
    return http_answer(206, object.substr(static_cast<std::size_t>(first), last - first + 1),
                       etag + "Content-Range: bytes " + range[1].str() + "-" + range[2].str() +
                           "/" + std::to_string(current->total) + "\r\n");
  });
  S3Manager s3 = connect(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    Result<S3FileHead> opened = load_s3_file_head(s3, "k");
    EXPECT_EQ(opened ? "" : opened.error().message(), c.head_failure);
    if (opened) {
      EXPECT_EQ(opened->text, "0123456789");
      EXPECT_EQ(opened->etag, "\"v1\"");
    }
    EXPECT_THAT(server.requests().back().head, HasSubstr("\r\nIf-Match: \"v1\"\r\n"));
    Result<std::vector<std::uint8_t>> later = load_s3_window(s3, "k", 4, 7, "\"v1\"", 10);
    EXPECT_EQ(later ? "" : later.error().message(), c.window_failure);
    if (later) {
      EXPECT_EQ(std::string(later->begin(), later->end()), "4567");
    }
    EXPECT_THAT(server.requests().back().head, HasSubstr("\r\nIf-Match: \"v1\"\r\n"));
  }
  // Without an ETag to hold to, the first answer's version is the preview's: a later window with
  // an ETag, or of another total, is another version; one like the first is taken.
  current = &cases[2];
  EXPECT_TRUE(load_s3_window(s3, "k", 4, 7, std::nullopt, 10).has_value());
  EXPECT_THAT(server.requests().back().head, Not(HasSubstr("If-Match")));
  for (const Case* other : {&cases[0], &cases[3]}) {
    current = other;
    Result<std::vector<std::uint8_t>> later = load_s3_window(s3, "k", 4, 7, std::nullopt, 10);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), changed);
  }
}

}  // namespace
}  // namespace kel
