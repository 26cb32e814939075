// The client against a scripted local server: what goes on the wire, which failures are
// retried and how often, how each ends, and cancellation through the stop token.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "aws/sts_client.hpp"
#include "tests/aws/fake_http_server.hpp"

namespace kel::aws {
namespace {

using testing::FakeHttpServer;
using testing::FakeStep;
using testing::http_answer;

// Distinctive values, so a search of any error text for them cannot match by chance;
// expect_no_secrets looks for exactly these strings, and config_for puts both into the
// credentials.
const std::string kSecret = "fakeSecretKeyThatMustNeverShow0000000000";
const std::string kToken = "fakeSessionTokenThatMustNeverShow";

// Points the client at the fake server by path style, so the bucket goes in the path and not the
// host name. The 1 ms base delay keeps retried tests fast, and the session token makes each
// request carry x-amz-security-token.
s3::S3ClientConfig config_for(const FakeHttpServer& server) {
  s3::S3ClientConfig c;
  c.region = "us-east-1";
  c.credentials = fixed_credentials({"AKIDFAKE", kSecret, kToken, std::nullopt, "test"});
  c.endpoint_url = server.endpoint();
  c.force_path_style = true;
  c.retry.base_delay = std::chrono::milliseconds(1);
  return c;
}

// An S3 error document whose Code is what service_error_code is expected to return; the message is
// left empty.
std::string error_xml(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
         "</Code><Message></Message><RequestId>tx1</RequestId></Error>";
}

// No error text may hold the secret, the session token or the signature.
void expect_no_secrets(const Error& e) {
  // Searches the error's report() text.
  std::string text = e.report();
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  // The marker that comes before a request signature, so no part of the signature leaks either.
  EXPECT_EQ(text.find("Signature="), std::string::npos) << text;
}

// The script answers 500, then 503, then 200. Both errors are retried, so the server sees three
// requests, and each must repeat the same path, headers and body bytes.
TEST(HttpFaults, ServerErrorThenSuccessIsRetriedWithTheSameBody) {
  FakeHttpServer server({FakeStep::answer(http_answer(500, error_xml("InternalError"))),
                         FakeStep::answer(http_answer(503, error_xml("SlowDown"))),
                         FakeStep::answer(http_answer(200, "", "ETag: \"e\"\r\n"))});
  auto client = s3::S3Client::create(config_for(server));
  std::string body = "payload bytes";
  // The key mixes a slash, a blank and a plus: the slash stays as is, the blank becomes %20 and
  // the plus becomes %2B, as the check on the request line shows.
  Result<s3::PutObjectResult> r =
      client->put_object({"bkt", "dir/a b+c", http::ByteView(body), {}});
  ASSERT_TRUE(r.has_value()) << r.error().report();
  EXPECT_EQ(r->etag, "\"e\"");
  std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const std::string& req : requests) {
    EXPECT_TRUE(req.starts_with("PUT /bkt/dir/a%20b%2Bc HTTP/1.1\r\n")) << req;
    // The body follows the blank line after the head unchanged on every try, which proves the
    // ByteView body was sent again in full.
    EXPECT_TRUE(req.ends_with("\r\n\r\npayload bytes")) << req;
    EXPECT_NE(req.find("x-amz-security-token: " + kToken), std::string::npos);
    EXPECT_NE(req.find("Host: 127.0.0.1:"), std::string::npos);
    // No attributes are given, so no Content-Type header may be added.
    EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
  }
}

// Each row names the error message expected (the kind), how many requests the server saw, the HTTP
// status if one was read, and the service error code. Rows with a retryable failure expect three
// requests; rows with a final one expect a single request.
TEST(HttpFaults, HowEachFailureEnds) {
  struct Case {
    const char* name;
    std::vector<FakeStep> script;
    std::string kind;
    std::size_t requests;
    std::optional<int> status;
    std::string code;
  };
  // A 200 that carries an error document is a service error with status 200, and whether it is
  // retried depends on its code. A close gives no status, and neither does a head that promises
  // 100 bytes but is followed by fewer before the close, or text that is not HTTP at all.
  std::vector<Case> cases = {
      {"500 every time",
       {FakeStep::answer(http_answer(500, error_xml("InternalError")))},
       "service error",
       3,
       500,
       "InternalError"},
      {"404 is final",
       {FakeStep::answer(http_answer(404, error_xml("NoSuchKey")))},
       "service error",
       1,
       404,
       "NoSuchKey"},
      {"error inside a 200",
       {FakeStep::answer(http_answer(200, error_xml("AccessDenied")))},
       "service error",
       1,
       200,
       "AccessDenied"},
      {"retryable error inside a 200",
       {FakeStep::answer(http_answer(200, error_xml("InternalError")))},
       "service error",
       3,
       200,
       "InternalError"},
      {"no answer at all", {FakeStep::close()}, "dispatch failure", 3, std::nullopt, ""},
      {"answer cut short",
       {FakeStep::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<CopyObjectResult>")},
       "response error",
       3,
       std::nullopt,
       ""},
      {"not HTTP",
       {FakeStep::answer("SSH-2.0-OpenSSH\r\n\r\n")},
       "response error",
       1,
       std::nullopt,
       ""},
  };
  // Not const, because each row's script is moved into its server.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(std::move(c.script));
    auto client = s3::S3Client::create(config_for(server));
    // copy_object reads its 200 answer as a document, which is what lets an error inside a 200 be
    // noticed.
    Result<s3::CopyResult> r = client->copy_object({"bkt", "k", "bkt/src", std::nullopt, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.kind) << describe_error(r.error());
    EXPECT_EQ(server.requests().size(), c.requests);
    // http_status returns nullopt where no status line was read, which matches the rows that leave
    // status empty.
    EXPECT_EQ(http_status(r.error()), c.status);
    EXPECT_EQ(service_error_code(r.error()), c.code);
    expect_no_secrets(r.error());
  }
}

// The inner server is destroyed before the request is made, so its port no longer listens and the
// connection is refused.
TEST(HttpFaults, NothingListeningIsADispatchFailure) {
  std::string endpoint;
  {
    FakeHttpServer gone({FakeStep::close()});
    endpoint = gone.endpoint();
  }
  s3::S3ClientConfig c;
  c.region = "us-east-1";
  c.credentials = fixed_credentials({"AKIDFAKE", kSecret, std::nullopt, std::nullopt, "t"});
  c.endpoint_url = endpoint;
  c.retry.base_delay = std::chrono::milliseconds(1);
  // A single head_object, made on a client built directly instead of through create.
  Result<s3::ObjectHead> r = s3::S3Client(c).head_object({"bkt", "k"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "dispatch failure");
}

// The head promises 100 bytes, but 40 are sent before the close. Those 40 have already reached the
// sink and cannot be taken back, so the call fails without a retry, unlike the collected answer
// cut short, which is tried three times.
TEST(HttpFaults, StreamedBodyCutShortIsNotRetriedOnceChunksWereDelivered) {
  FakeHttpServer server(
      {FakeStep::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" +
                        std::string(40, 'x'))});
  auto client = s3::S3Client::create(config_for(server));
  std::string got;
  s3::ObjectSink sink;
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    got.append(chunk.data(), chunk.size());
    return {};
  };
  Result<s3::ObjectHead> r = client->get_object({"bkt", "k", std::nullopt}, sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "response error");
  // The sink received exactly the bytes that were sent.
  EXPECT_EQ(got, std::string(40, 'x'));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The sink's own failure comes back as the call's error, and the request is not retried.
TEST(HttpFaults, SinkErrorsComeBackUnchanged) {
  FakeHttpServer server({FakeStep::answer(http_answer(200, "0123456789"))});
  auto client = s3::S3Client::create(config_for(server));
  s3::ObjectSink sink;
  sink.on_chunk = [](std::span<const char>) -> Result<void> { return fail("disk full"); };
  Result<s3::ObjectHead> r = client->get_object({"bkt", "k", s3::ByteRange{0, 9}}, sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "disk full");
  ASSERT_EQ(server.requests().size(), 1u);
  // ByteRange is inclusive at both ends: {0, 9} becomes bytes=0-9, which is ten bytes.
  EXPECT_NE(server.requests()[0].find("Range: bytes=0-9\r\n"), std::string::npos);
}

// Nothing a hook throws may unwind through libcurl, and a stop asked from inside the body is
// seen by the very next callback, not only at libcurl's next progress call.
TEST(HttpFaults, ThrowingHooksAndStopsInsideTheBodyEndTheRequestAtOnce) {
  // A chunked body of 50 chunks. The size line "a" is hex for the ten bytes after it, so the body
  // can reach the sink in more than one callback.
  std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 50; ++i) chunked += "a\r\n0123456789\r\n";
  chunked += "0\r\n\r\n";
  // hook installs the behaviour under test on the sink, and may use the stop source.
  struct Case {
    const char* what;
    std::function<void(s3::ObjectSink&, std::stop_source&)> hook;
    std::string error;  // "cancelled" for a stop
  };
  const std::vector<Case> cases = {
      {"chunk throws bad_alloc",
       [](s3::ObjectSink& sink, std::stop_source&) {
         // The bad_alloc must come back as the error "out of memory" and not escape the call.
         sink.on_chunk = [](std::span<const char>) -> Result<void> { throw std::bad_alloc(); };
       },
       "out of memory"},
      {"head throws",
       [](s3::ObjectSink& sink, std::stop_source&) {
         sink.on_head = [](const s3::ObjectHead&) -> Result<void> {
           throw std::runtime_error("hook broke");
         };
       },
       "hook broke"},
      {"stop in the first chunk",
       [](s3::ObjectSink& sink, std::stop_source& stop) {
         // stop lives in the loop body, and this lambda only runs during that iteration's
         // get_object.
         sink.on_chunk = [&stop](std::span<const char>) -> Result<void> {
           stop.request_stop();
           return {};
         };
       },
       "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer server({FakeStep::answer(chunked)});
    auto client = s3::S3Client::create(config_for(server));
    std::stop_source stop;
    int chunks = 0;
    s3::ObjectSink sink;
    c.hook(sink, stop);
    // counted starts as a copy of the installed hooks, then wraps on_chunk so every body callback
    // is counted before it goes on to the hook, if one was set.
    s3::ObjectSink counted = sink;
    counted.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
      ++chunks;
      return sink.on_chunk ? sink.on_chunk(chunk) : Result<void>{};
    };
    Result<s3::ObjectHead> r =
        client->get_object({"bkt", "k", std::nullopt}, counted, stop.get_token());
    ASSERT_FALSE(r.has_value());
    // A stop asked for in the first chunk must end the call before a second chunk arrives. A
    // throwing head hook gives no chunk and a throwing chunk hook gives one, hence at most one.
    if (c.error == "cancelled") {
      EXPECT_TRUE(is_cancelled(r.error())) << r.error().report();
      EXPECT_EQ(chunks, 1);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_LE(chunks, 1);
    }
    EXPECT_EQ(server.requests().size(), 1u);  // none of these is sent again
  }
}

// Each case fails before a byte is sent: a CR LF in a metadata value, a blank in a metadata name,
// an empty bucket, an endpoint with no scheme, and a credentials provider that fails. The server
// must record no request.
TEST(HttpFaults, RequestsThatCannotBeBuiltSendNothing) {
  FakeHttpServer server({FakeStep::answer(http_answer(200, ""))});
  s3::S3ClientConfig c = config_for(server);
  s3::Metadata bad_value{{"x", "a\r\nInjected: 1"}};
  s3::Metadata bad_name{{"a b", "v"}};
  std::vector<std::pair<const char*, Result<s3::PutObjectResult>>> results;
  auto client = s3::S3Client::create(c);
  s3::PutObjectRequest put{"bkt", "k", http::ByteView(), {}};
  put.attributes.metadata = bad_value;
  results.emplace_back("CR LF in a value", client->put_object(put));
  put.attributes.metadata = bad_name;
  results.emplace_back("blank in a name", client->put_object(put));
  // The metadata is cleared, so the next case fails on the empty bucket alone.
  put.attributes.metadata.reset();
  put.bucket = "";
  results.emplace_back("no bucket", client->put_object(put));

  c.endpoint_url = "127.0.0.1:7480";
  results.emplace_back("endpoint without scheme",
                       s3::S3Client::create(c)->put_object({"bkt", "k", http::ByteView(), {}}));
  // The config is restored, with only the credentials provider replaced by one that always fails.
  c = config_for(server);
  c.credentials = []() -> Result<Credentials> { return fail("no credentials in profile x"); };
  results.emplace_back("credentials fail",
                       s3::S3Client::create(c)->put_object({"bkt", "k", http::ByteView(), {}}));
  for (auto& [name, r] : results) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to construct request");
  }
  // The last result is the credentials case, whose cause follows the kind after a colon.
  EXPECT_EQ(describe_error(results.back().second.error()),
            "failed to construct request: no credentials in profile x");
  EXPECT_TRUE(server.requests().empty());
}

// A reader with no rewind cannot be read a second time. A retryable 500 therefore still ends after
// one request, and the payload cannot be hashed beforehand either, so it is sent as
// UNSIGNED-PAYLOAD.
TEST(HttpFaults, ReaderBodyWithoutRewindIsTriedOnce) {
  FakeHttpServer server({FakeStep::answer(http_answer(500, error_xml("InternalError")))});
  auto client = s3::S3Client::create(config_for(server));
  std::string data(1000, 'r');
  std::size_t pos = 0;
  http::BodyReader reader;
  reader.size = data.size();
  // Copies at most what the buffer holds and returns 0 once all 1000 bytes are given.
  reader.read = [&](std::span<char> buf) -> Result<std::size_t> {
    std::size_t n = std::min(buf.size(), data.size() - pos);
    std::copy_n(data.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
  Result<s3::UploadPartResult> r = client->upload_part({"bkt", "k", "u1", 3, reader});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
  // All 1000 bytes reached the server before the 500.
  EXPECT_TRUE(server.requests()[0].ends_with(data));
  EXPECT_NE(server.requests()[0].find("x-amz-content-sha256: UNSIGNED-PAYLOAD"), std::string::npos);
}

// Runs `call` on a thread of its own and sets its stop token once `ready` says so.
template <class Call, class Ready>
auto cancel_when(Call call, Ready ready) {
  // source is declared before result, so it outlives the async call that reads its token;
  // result.get() waits for that call before returning.
  std::stop_source source;
  // std::launch::async makes the call run on a new thread while this one polls ready every 5 ms.
  auto result = std::async(std::launch::async, [&] { return call(source.get_token()); });
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source.request_stop();
  return result.get();
}

TEST(HttpCancel, StopTokenEndsAWaitingRequestADownloadAndABackoff) {
  {
    // The server sends nothing, so the client waits for a head; the stop is asked for once the
    // request has been recorded.
    FakeHttpServer server({FakeStep::hang()});
    auto client = s3::S3Client::create(config_for(server));
    auto r = cancel_when(
        [&](std::stop_token st) {
          return client->head_object({"bkt", "k"}, st);
        },
        [&] { return !server.requests().empty(); });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_cancelled(r.error()));
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // The head promises 1,000,000 bytes, but only 1000 are sent before the server holds the
    // connection. The stop comes once the sink has all 1000, while the client waits for more.
    FakeHttpServer server({FakeStep::hang("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                          std::string(1000, 'd'))});
    auto client = s3::S3Client::create(config_for(server));
    // Atomic because the sink runs on the async thread while the main thread polls it.
    std::atomic<std::size_t> got{0};
    s3::ObjectSink sink;
    sink.on_chunk = [&](std::span<const char> c) -> Result<void> {
      got += c.size();
      return {};
    };
    auto r = cancel_when(
        [&](std::stop_token st) {
          return client->get_object({"bkt", "k", std::nullopt}, sink, st);
        },
        [&] { return got.load() == 1000; });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_cancelled(r.error()));
    // A stop during a transfer keeps the message "dispatch failure" while is_cancelled still
    // reports true.
    EXPECT_EQ(r.error().message(), "dispatch failure");
  }
  {
    FakeHttpServer server({FakeStep::answer(http_answer(503, error_xml("SlowDown")))});
    s3::S3ClientConfig c = config_for(server);
    // A backoff of up to an hour: the cancel always lands inside it, never after a retry.
    c.retry.base_delay = std::chrono::hours(1);
    // Caps the backoff at an hour too, so the wait before a retry cannot be cut short by the cap.
    c.retry.max_backoff = std::chrono::hours(1);
    auto client = s3::S3Client::create(c);
    auto r = cancel_when(
        [&](std::stop_token st) {
          return client->delete_object({"bkt", "k"}, st);
        },
        [&, seen = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
          // Give the 503 time to arrive, so that the stop finds the client waiting to retry.
          if (server.requests().empty()) return false;
          // The time is noted on the first poll that sees the request, and readiness comes 200 ms
          // later.
          if (!seen) seen = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - *seen > std::chrono::milliseconds(200);
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_cancelled(r.error()));
    // A single request shows the stop ended the backoff and no retry was made.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// With nothing sent, each try ends after a one-second stall, and max_attempts of 2 gives exactly
// two requests.
TEST(HttpFaults, AServerThatGoesQuietTimesOutAndIsRetried) {
  FakeHttpServer server({FakeStep::hang()});
  s3::S3ClientConfig c = config_for(server);
  c.http.stall_timeout = std::chrono::seconds(1);
  c.retry.max_attempts = 2;
  Result<s3::ObjectHead> r = s3::S3Client(c).head_object({"bkt", "k"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "request has timed out");
  EXPECT_EQ(server.requests().size(), 2u);
}

// A limit on all the tries of a request, on a clock that each request the server sees moves on
// by `per_try`: of the ten tries the policy allows, only those that start before the 10 s are
// made, whatever fault that may pass each meets; a lasting error is tried once; and a try still
// under way at the limit is cut there, 200 ms after it began, long before the 2 s without a
// byte that would end it otherwise.
TEST(HttpFaults, TriesWithALimitInAllEndAtIt) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<FakeStep> script;
    milliseconds per_try;
    std::size_t requests;
    std::string kind;  // empty for a success
    std::string detail{};
  };
  // The same 500 step, used by several rows.
  const FakeStep internal = FakeStep::answer(http_answer(500, error_xml("InternalError")));
  // Traced with a 10 s limit, with tries starting at clock values 0, per_try, 2 × per_try and so
  // on. At 4000 ms, tries start at 0, 4 and 8 s, and 12 s is past the limit, so three requests. At
  // 3000 ms they start at 0, 3, 6 and 9 s, so four. At 4900 ms the third try starts at 9.8 s and
  // is held, leaving 200 ms.
  std::vector<Case> cases = {
      {"500 every time", {internal}, milliseconds(4000), 3, "service error"},
      {"503 every time",
       {FakeStep::answer(http_answer(503, error_xml("SlowDown")))},
       milliseconds(3000),
       4,
       "service error"},
      {"dropped every time", {FakeStep::close()}, milliseconds(4000), 3, "dispatch failure"},
      {"403 is final",
       {FakeStep::answer(http_answer(403, error_xml("AccessDenied")))},
       milliseconds(4000),
       1,
       "service error"},
      {"500, then done",
       {internal, FakeStep::answer(http_answer(204, ""))},
       milliseconds(4000),
       2,
       ""},
      {"held at the third try, 200 ms before the limit",
       {internal, internal, FakeStep::hang()},
       milliseconds(4900),
       3,
       "request has timed out",
       "Operation timed out after"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(std::move(c.script));
    s3::S3ClientConfig config = config_for(server);
    config.retry.max_attempts = 10;
    config.retry.total_limit = std::chrono::seconds(10);
    const auto start = std::chrono::steady_clock::now();
    // This clock moves only when the server records a request. Real time spent in backoff or in a
    // held try does not count, so the number of tries does not depend on how fast the machine is.
    config.retry.clock = [&server, start, per_try = c.per_try] {
      return start + per_try * static_cast<long>(server.requests().size());
    };
    // The 2 s stall limit is far longer than the 200 ms left to the held try, so the total limit
    // cuts it first.
    config.http.stall_timeout = std::chrono::seconds(2);
    Result<void> r = s3::S3Client(config).abort_multipart_upload({"bkt", "k", "up-1"});
    EXPECT_EQ(server.requests().size(), c.requests);
    if (c.kind.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().report();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.kind) << describe_error(r.error());
      // Rows with no detail pass an empty string, which find always matches at position 0.
      EXPECT_NE(describe_error(r.error()).find(c.detail), std::string::npos)
          << describe_error(r.error());
    }
  }
}

// Web identity is sent with no Authorization header, even though credentials are configured. Its
// parameters go form-encoded in a POST body, and the answer's credentials come back named as
// WebIdentityToken.
TEST(StsFake, WebIdentityGoesUnsignedAndAnswersCredentials) {
  FakeHttpServer server({FakeStep::answer(http_answer(
      200,
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
      "<AccessKeyId>AK2</AccessKeyId><SecretAccessKey>SK2</SecretAccessKey>"
      "<SessionToken>T2</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
      "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"))});
  sts::StsClientConfig c;
  c.region = "eu-central-1";
  c.credentials = fixed_credentials({"AKIDFAKE", kSecret, std::nullopt, std::nullopt, "t"});
  c.endpoint_url = server.endpoint();
  Result<Credentials> r = sts::StsClient::create(c)->assume_role_with_web_identity(
      {"arn:aws:iam::1:role/R", "session 1", "jwt.token+/=", std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().report();
  EXPECT_EQ(r->access_key_id, "AK2");
  EXPECT_EQ(r->provider_name, "WebIdentityToken");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  EXPECT_TRUE(req.starts_with("POST / HTTP/1.1\r\n")) << req;
  EXPECT_EQ(req.find("Authorization"), std::string::npos) << req;
  EXPECT_TRUE(
      req.ends_with("Action=AssumeRoleWithWebIdentity&Version=2011-06-15"
                    "&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2FR"
                    "&RoleSessionName=session%201&WebIdentityToken=jwt.token%2B%2F%3D"))
      << req;
}

}  // namespace
}  // namespace kel::aws
