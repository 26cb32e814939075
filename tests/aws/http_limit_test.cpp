// Answers collected in memory against a local server that makes up bodies of any size as it
// sends them: up to the limit they are read whole, past it the request fails at once, naming
// the status, without being sent again and without its connection being used once more; what
// the server managed to send shows that the rest was never read.
#include <gtest/gtest.h>

#include "aws/config/default_services.hpp"
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "aws/sts_client.hpp"
#include "tests/aws/fake_http_server.hpp"

namespace kel::aws {
namespace {

using testing::FakeHttpServer;
using testing::FakeStep;
using testing::GeneratedBody;
using testing::unread_bytes_bound;

constexpr std::uint64_t kLimit = http::kMaxCollectedBody;
constexpr std::uint64_t kHuge = 300ull << 20;
const std::string kTooLarge = ": the answer is larger than 16 MiB";

s3::S3ClientConfig config_for(const FakeHttpServer& server) {
  s3::S3ClientConfig c;
  c.region = "us-east-1";
  c.credentials = fixed_credentials({"AKIDFAKE", "secret", std::nullopt, std::nullopt, "test"});
  c.endpoint_url = server.endpoint();
  c.force_path_style = true;
  c.retry.base_delay = std::chrono::milliseconds(1);
  return c;
}

// A listing page of `size` bytes whose one key fills what the rest leaves.
GeneratedBody listing_of(std::uint64_t size, bool chunked) {
  return {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>bkt</Name>"
      "<KeyCount>1</KeyCount><IsTruncated>false</IsTruncated><Contents><Key>",
      'k', "</Key><Size>1</Size></Contents></ListBucketResult>", size, chunked};
}

// An error document of `size` bytes with a message that fills what the rest leaves.
GeneratedBody error_of(std::uint64_t size, bool chunked) {
  return {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>",
          'm', "</Message></Error>", size, chunked};
}

std::string small_listing_answer() {
  const std::string xml =
      "<ListBucketResult><Name>bkt</Name><KeyCount>1</KeyCount><IsTruncated>false</IsTruncated>"
      "<Contents><Key>after</Key><Size>5</Size></Contents></ListBucketResult>";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

TEST(HttpAnswerLimit, CollectedAnswersAreReadUpToTheLimitAndRefusedPastIt) {
  enum class Ends { Listed, ServiceError, TooLarge };
  struct Case {
    const char* name;
    int status;
    GeneratedBody body;
    Ends ends;
  };
  const std::vector<Case> cases = {
      {"403 of 300 MiB by length", 403, error_of(kHuge, false), Ends::TooLarge},
      {"403 of 300 MiB in chunks", 403, error_of(kHuge, true), Ends::TooLarge},
      {"403 of the limit", 403, error_of(kLimit, true), Ends::ServiceError},
      {"listing of 300 MiB in chunks", 200, listing_of(kHuge, true), Ends::TooLarge},
      {"listing a byte over the limit by length", 200, listing_of(kLimit + 1, false),
       Ends::TooLarge},
      {"listing a byte over the limit in chunks", 200, listing_of(kLimit + 1, true),
       Ends::TooLarge},
      {"listing of the limit by length", 200, listing_of(kLimit, false), Ends::Listed},
      {"listing of the limit in chunks", 200, listing_of(kLimit, true), Ends::Listed},
      {"listing a byte under the limit in chunks", 200, listing_of(kLimit - 1, true), Ends::Listed},
  };
  const std::uint64_t bound = kLimit + unread_bytes_bound();
  ASSERT_LT(bound, kHuge / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both answers keep their connection open, so a second connection is one the client chose.
    FakeHttpServer server({FakeStep::generated(c.status, c.body, true),
                           FakeStep::kept_alive(small_listing_answer())});
    auto client = s3::S3Client::create(config_for(server));

    Result<s3::ListObjectsV2Result> first = client->list_objects_v2({"bkt"});
    switch (c.ends) {
      case Ends::Listed: {
        ASSERT_TRUE(first.has_value()) << first.error().report();
        ASSERT_EQ(first->contents.size(), 1u);
        const std::uint64_t ends = c.body.open.size() + c.body.close.size();
        EXPECT_EQ(first->contents[0].key, std::string(c.body.size - ends, 'k'));
        break;
      }
      case Ends::ServiceError:
        ASSERT_FALSE(first.has_value());
        EXPECT_EQ(http_status(first.error()), 403);
        EXPECT_EQ(service_error_code(first.error()), "AccessDenied");
        break;
      case Ends::TooLarge:
        ASSERT_FALSE(first.has_value());
        EXPECT_EQ(describe_error(first.error()),
                  "response error: HTTP " + std::to_string(c.status) + kTooLarge);
        EXPECT_LE(server.generated_bytes_sent(), bound);
        // A length in the head that is over the limit is refused before the body is read: the
        // server gets out no more than the client's first, small receive window.
        if (!c.body.chunked) {
          EXPECT_LT(server.generated_bytes_sent(), kLimit);
        }
        break;
    }

    Result<s3::ListObjectsV2Result> next = client->list_objects_v2({"bkt"});
    ASSERT_TRUE(next.has_value()) << next.error().report();
    ASSERT_EQ(next->contents.size(), 1u);
    EXPECT_EQ(next->contents[0].key, "after");
    // A refused answer is not asked for again, and the request after it goes on a connection
    // of its own; an answer read whole leaves its connection to the next request.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), c.ends == Ends::TooLarge ? 2 : 1);
    if (c.ends != Ends::TooLarge) {
      EXPECT_EQ(server.generated_bytes_sent(), c.body.size);
    }
  }
}

// Credentials fetched over HTTP (metadata, SSO, web identity) and from STS go through the same
// transport and meet the same limit.
TEST(HttpAnswerLimit, CredentialLookupsAreRefusedPastTheLimit) {
  {
    SCOPED_TRACE("container metadata");
    FakeHttpServer server({FakeStep::generated(200, {"{\"AccessKeyId\":\"", 'a', "\"}", kHuge})});
    Result<HttpReply> r = send_http_call({"GET", server.endpoint() + "/creds", {}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(describe_error(r.error()), "response error: HTTP 200" + kTooLarge);
    EXPECT_LE(server.generated_bytes_sent(), kLimit + unread_bytes_bound());
  }
  {
    SCOPED_TRACE("STS");
    FakeHttpServer server(
        {FakeStep::generated(403, {"<ErrorResponse><Error><Code>AccessDenied</Code><Message>", 'm',
                                   "</Message></Error></ErrorResponse>", kHuge, true})});
    sts::StsClientConfig c;
    c.region = "eu-central-1";
    c.endpoint_url = server.endpoint();
    Result<Credentials> r = sts::StsClient::create(c)->assume_role_with_web_identity(
        {"arn:aws:iam::1:role/R", "session", "jwt", std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(describe_error(r.error()), "response error: HTTP 403" + kTooLarge);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_LE(server.generated_bytes_sent(), kLimit + unread_bytes_bound());
  }
}

// A HEAD answer's length is the object's, with no body behind it: it is never refused.
TEST(HttpAnswerLimit, AHeadAnswerDeclaringAHugeLengthIsRead) {
  FakeHttpServer server({FakeStep::answer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHuge) + "\r\nETag: \"e\"\r\n\r\n")});
  Result<s3::ObjectHead> r = s3::S3Client(config_for(server)).head_object({"bkt", "k"});
  ASSERT_TRUE(r.has_value()) << r.error().report();
  EXPECT_EQ(r->content_length, static_cast<std::int64_t>(kHuge));
}

}  // namespace
}  // namespace kel::aws
