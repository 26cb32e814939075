// What S3Manager sends, seen through a relay in front of the gateway: the AssumeRole steps of a
// role chain with their session names, the failed steps, a cancelled multipart upload that
// sends no further part and is aborted, an abort tried again after a fault that may pass and
// one that stalls, an upload or copy that throws after its multipart upload was created,
// transfers that keep to one connection, and a part changed on its way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "aws/crypto.hpp"
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "operations/transfer_tasks.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/operations/s3_fixture.hpp"
#include "tests/support/fault_proxy.hpp"

namespace kel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

struct RoleStep {
  std::string arn;
  std::string session_name;
};

// The AssumeRole form posts among the bytes sent to STS, in order: each request's head, then
// exactly Content-Length bytes of body.
std::vector<RoleStep> role_steps(const std::string& sent) {
  std::vector<RoleStep> out;
  std::size_t at = 0;
  while (true) {
    std::size_t head_end = sent.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    std::string head = sent.substr(at, head_end - at);
    std::smatch length;
    std::size_t body_size = 0;
    if (std::regex_search(head, length, std::regex("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)"))) {
      body_size = std::stoul(length[1]);
    }
    std::string body = sent.substr(head_end + 4, body_size);
    at = head_end + 4 + body_size;
    RoleStep step;
    bool assume = false;
    std::istringstream fields(body);
    for (std::string field; std::getline(fields, field, '&');) {
      std::string name = field.substr(0, field.find('='));
      std::string value = aws::uri_decode(field.substr(field.find('=') + 1), false);
      if (name == "Action") assume = value == "AssumeRole";
      if (name == "RoleArn") step.arn = value;
      if (name == "RoleSessionName") step.session_name = value;
    }
    if (assume) out.push_back(step);
  }
  return out;
}

class S3ManagerRequests : public GatewayTest {};

TEST_F(S3ManagerRequests, RoleChainsAssumeEachRoleWithTheCredentialsOfTheOneBefore) {
  const S3Server& srv = s3_server();
  TcpRelay sts(srv.sts_port);
  set("AWS_ENDPOINT_URL_STS", sts.endpoint());
  const std::string bucket = make_bucket(current_test());
  S3Manager user = connect(bucket);
  ASSERT_TRUE(user.create_folder("visible/").has_value());

  const std::int64_t before = unix_now();
  S3Manager chained = connect(bucket, {srv.role_arn, srv.role2_arn});
  const std::int64_t after = unix_now();
  ASSERT_TRUE(chained.client);

  std::vector<RoleStep> steps = role_steps(sts.sent());
  ASSERT_EQ(steps.size(), 2u) << "no AssumeRole seen by the relay";
  EXPECT_EQ(steps[0].arn, srv.role_arn);
  EXPECT_EQ(steps[1].arn, srv.role2_arn);
  std::smatch m0, m1;
  const std::regex name("kel-chain-([01])-([0-9]+)");
  ASSERT_TRUE(std::regex_match(steps[0].session_name, m0, name)) << steps[0].session_name;
  ASSERT_TRUE(std::regex_match(steps[1].session_name, m1, name)) << steps[1].session_name;
  EXPECT_EQ(m0[1], "0");
  EXPECT_EQ(m1[1], "1");
  for (const std::smatch* m : {&m0, &m1}) {
    EXPECT_GE(std::stoll((*m)[2]), before);
    EXPECT_LE(std::stoll((*m)[2]), after);
  }
  EXPECT_THAT(sts.sent(), ::testing::Not(HasSubstr("DurationSeconds")));

  // TestRole2 trusts only TestRole, so the second step went out with TestRole's credentials;
  // the bucket is then reached as TestRole2, which may read but not write.
  Result<std::vector<S3ObjectInfo>> listed = chained.list_objects("");
  ASSERT_TRUE(listed.has_value()) << listed.error().report();
  EXPECT_THAT(*listed, ElementsAre(S3ObjectInfo{"visible/", 0, std::nullopt, true}));
  Result<void> write = chained.create_folder("denied/");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().message(), "Failed to create folder");
  EXPECT_EQ(aws::service_error_code(write.error()), "AccessDenied");

  // A role that does not trust the user fails at once; a failure in the middle stops the chain.
  Result<S3Manager> untrusted =
      S3Manager::create(bucket, {srv.role2_arn}, "default", srv.region, srv.sts_endpoint, true);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().message(), "Failed to assume role (step 1 of 1): " + srv.role2_arn);
  ASSERT_NE(untrusted.error().cause(), nullptr);
  EXPECT_EQ(untrusted.error().cause()->message(), "service error");

  const std::string unknown = "arn:aws:iam:::role/NoSuchRole";
  Result<S3Manager> broken = S3Manager::create(bucket, {srv.role_arn, unknown, srv.role_arn},
                                               "default", srv.region, srv.sts_endpoint, true);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "Failed to assume role (step 2 of 3): " + unknown);
  steps = role_steps(sts.sent());
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[3].arn, srv.role_arn);
  EXPECT_EQ(steps[4].arn, unknown);
  EXPECT_THAT(steps[4].session_name, ::testing::StartsWith("kel-chain-1-"));
  EXPECT_THAT(untrusted.error().report() + broken.error().report(),
              ::testing::Not(HasSubstr(srv.secret_key)));
}

TEST_F(S3ManagerRequests, CredentialsFromRoleProfilesAndContainerEndpointsReachTheBucket) {
  const S3Server& srv = s3_server();
  const std::string bucket = make_bucket(current_test());
  set("AWS_ACCESS_KEY_ID", std::nullopt);
  set("AWS_SECRET_ACCESS_KEY", std::nullopt);
  const std::filesystem::path credentials = dir_.path() / "credentials";
  const std::filesystem::path config = dir_.path() / "config";
  write_file(credentials, "[base]\naws_access_key_id = " + srv.access_key +
                              "\naws_secret_access_key = " + srv.secret_key + "\n");
  write_file(config,
             "[profile via-role]\nrole_arn = " + srv.role_arn + "\nsource_profile = base\n");
  set("AWS_SHARED_CREDENTIALS_FILE", credentials.string());
  set("AWS_CONFIG_FILE", config.string());
  TcpRelay sts(srv.sts_port);
  set("AWS_ENDPOINT_URL_STS", sts.endpoint());

  // A role profile: the loader assumes its role through the STS client it was given.
  Result<S3Manager> by_role =
      S3Manager::create(bucket, {}, "via-role", srv.region, srv.sts_endpoint, true);
  ASSERT_TRUE(by_role.has_value());
  Result<void> marker = by_role->create_folder("by-role/");
  ASSERT_TRUE(marker.has_value()) << marker.error().report();
  std::vector<RoleStep> steps = role_steps(sts.sent());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].arn, srv.role_arn);

  // Container credentials: the loader's HTTP calls go through the real transport.
  ScriptedServer container([&](const SeenRequest&) {
    return http_answer(200, "{\"AccessKeyId\": \"" + srv.access_key +
                                "\", \"SecretAccessKey\": \"" + srv.secret_key + "\"}");
  });
  set("AWS_CONTAINER_CREDENTIALS_FULL_URI", container.endpoint() + "/v2/credentials?id=a%20b");
  Result<S3Manager> by_container =
      S3Manager::create(bucket, {}, "undefined-profile", srv.region, srv.s3_endpoint, true);
  ASSERT_TRUE(by_container.has_value());
  Result<std::vector<S3ObjectInfo>> listed = by_container->list_objects("");
  ASSERT_TRUE(listed.has_value()) << listed.error().report();
  EXPECT_THAT(*listed, ElementsAre(S3ObjectInfo{"by-role/", 0, std::nullopt, true}));
  std::vector<SeenRequest> seen = container.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v2/credentials?id=a%20b");
}

TEST_F(S3ManagerRequests, CancelledMultipartUploadSendsNoFurtherPartAndIsAborted) {
  const S3Server& srv = s3_server();
  TcpRelay relay(srv.port);
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket, {}, relay.endpoint());
  const std::filesystem::path file = dir_.path() / "four-parts.bin";
  constexpr std::uint64_t kSize = 3 * 10'485'760 + 1;
  write_file(file, pattern(kSize, 11));

  std::stop_source stop;
  auto values = std::make_shared<std::vector<std::uint64_t>>();
  auto cb = std::make_shared<ProgressReporter>([&, values](std::uint64_t n) {
    values->push_back(n);
    if (n > 0 && n < kSize) stop.request_stop();
  });
  Result<void> up = s3.upload_file(file, "cancelled", cb, stop.get_token());
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message(), "Failed to upload part 2: dispatch failure");
  EXPECT_THAT(*values, ElementsAre(0u, 10'485'760u));

  const std::string sent = relay.sent();
  EXPECT_EQ(count_of(sent, "POST /" + bucket + "/cancelled?uploads"), 1u);
  EXPECT_EQ(count_of(sent, "PUT /" + bucket + "/cancelled?partNumber="), 1u);
  EXPECT_EQ(count_of(sent, "DELETE /" + bucket + "/cancelled?uploadId="), 1u);
  EXPECT_EQ(count_of(sent, "uploadId="), 2u);  // the one part and the abort, no completion
  EXPECT_EQ(boto3_ok("    b = " + py_str(bucket) + R"(
    print(len(s3.list_multipart_uploads(Bucket=b).get('Uploads', [])))
    print(s3.list_objects_v2(Bucket=b)['KeyCount'])
  )"),
            "0\n0\n");
}

// Polls `ready` until it holds, for a generous while.
template <class F>
bool eventually(F ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A stopped multipart upload whose abort first meets a fault that may pass (a 500, a 503, a
// connection dropped without an answer) is aborted by the next try, as any request is tried
// again; an abort refused for good (403) is sent once, and the upload stays.
TEST_F(S3ManagerRequests, AnAbortIsTriedAgainAfterAFaultThatMayPass) {
  const auto error = [](int status, const std::string& code) {
    return http_answer(status, "<Error><Code>" + code + "</Code></Error>",
                       "Content-Type: application/xml\r\n");
  };
  struct Case {
    const char* what;
    std::string first_answer;
    long aborts;
    const char* uploads_left;
  };
  const Case cases[] = {
      {"500", error(500, "InternalError"), 2, "0\n"},
      {"503", error(503, "SlowDown"), 2, "0\n"},
      {"dropped connection", "", 2, "0\n"},
      {"403", error(403, "AccessDenied"), 1, "1\n"},
  };
  const std::filesystem::path file = dir_.path() / "two-parts.bin";
  constexpr std::uint64_t kSize = 10'485'760 + 1;
  write_file(file, pattern(kSize, 16));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultProxy proxy(s3_server());
    proxy.answer(is_abort_multipart, c.first_answer, 1);
    const std::string bucket = make_bucket(current_test());
    S3Manager s3 = connect(bucket, {}, proxy.endpoint());
    std::stop_source stop;
    auto cb = std::make_shared<ProgressReporter>([&](std::uint64_t n) {
      if (n > 0 && n < kSize) stop.request_stop();
    });
    Result<void> up = s3.upload_file(file, "cancelled", cb, stop.get_token());
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().message(), "Failed to upload part 2: dispatch failure");
    EXPECT_EQ(std::ranges::count_if(proxy.requests(), is_abort_multipart), c.aborts);
    EXPECT_EQ(proxy.answered(), 1);
    EXPECT_EQ(boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                       ").get('Uploads', [])))"),
              c.uploads_left);
  }
}

// The abort of a stopped upload ends with its limit of its own, not after the client's tries
// of a minute each: through a server that holds every connection, its first try is cut at the
// limit and none follows (a timeout may pass, but no time is left); the upload returns with
// its own error.
TEST_F(S3ManagerRequests, AnAbortThatStallsIsOneAttemptAndTheUploadEnds) {
  const S3Server& srv = s3_server();
  TcpRelay relay(srv.port);
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket, {}, relay.endpoint());
  const std::filesystem::path file = dir_.path() / "two-parts.bin";
  write_file(file, pattern(10'485'760 + 1, 14));

  relay.hold_after(1 << 20);  // inside the first part
  std::stop_source stop;
  auto up = std::async(std::launch::async,
                       [&] { return s3.upload_file(file, "held.bin", nullptr, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return relay.holding(); }));
  stop.request_stop();
  Result<void> ended = up.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "Failed to upload part 1: dispatch failure");
  EXPECT_EQ(relay.connections(), 2u);  // the upload's, then the abort's single attempt
  // The abort never reached the server: the upload it was for is still open there.
  EXPECT_EQ(boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                     ").get('Uploads', [])))"),
            "1\n");
}

// An exception after CreateMultipartUpload (here from a progress report) leaves the upload or
// the copy as a failure does: the multipart upload is aborted, and the task reports the
// exception's text as the entry's failure.
TEST_F(S3ManagerRequests, AnExceptionAfterTheMultipartUploadWasCreatedStillAbortsIt) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  const std::filesystem::path file = dir_.path() / "three-parts.bin";
  write_file(file, pattern(2 * 10'485'760 + 1, 15));
  ASSERT_TRUE(s3.upload_file(file, "source.bin").has_value());

  auto throws_once_bytes_moved = std::make_shared<ProgressReporter>([](std::uint64_t n) {
    if (n > 0) throw std::runtime_error("progress display gone");
  });
  const OperationStatus thrown = op_status::Failed{"progress display gone"};
  auto upload = std::make_shared<SharedOperation>();
  upload_task(s3, file.string(), "uploaded.bin", throws_once_bytes_moved, upload, {});
  EXPECT_EQ(upload->operation.status, thrown);
  auto copy = std::make_shared<SharedOperation>();
  s3_copy_task(s3, s3, bucket, "source.bin", "copied.bin", throws_once_bytes_moved, copy, false,
               {});
  EXPECT_EQ(copy->operation.status, thrown);

  EXPECT_EQ(boto3_ok("    b = " + py_str(bucket) + R"(
    print(len(s3.list_multipart_uploads(Bucket=b).get('Uploads', [])))
    print(' '.join(o['Key'] for o in s3.list_objects_v2(Bucket=b)['Contents']))
  )"),
            "0\nsource.bin\n");
}

// An upload and a download go over one kept-alive connection; every part goes out at once
// (no "Expect: 100-continue" round trip) with its MD5 as a signed Content-MD5, which the server
// checks the part against, and what comes back is the file byte for byte.
TEST_F(S3ManagerRequests, TransfersKeepOneConnectionAndSendEachPartsMd5) {
  const S3Server& srv = s3_server();
  TcpRelay relay(srv.port);
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket, {}, relay.endpoint());
  const std::filesystem::path file = dir_.path() / "three-parts.bin";
  constexpr std::size_t kPart = 10'485'760;
  const std::string data = pattern(2 * kPart + 4096, 12);
  write_file(file, data);

  Result<void> up = s3.upload_file(file, "kept/alive.bin", nullptr, {});
  ASSERT_TRUE(up.has_value()) << up.error().report();
  const std::filesystem::path back = dir_.path() / "back" / "alive.bin";
  Result<void> down = s3.download_file("kept/alive.bin", back, nullptr, {});
  ASSERT_TRUE(down.has_value()) << down.error().report();
  EXPECT_TRUE(read_file(back) == data);
  EXPECT_FALSE(std::filesystem::exists(back.string() + ".kel-part"));

  EXPECT_EQ(relay.connections(), 1u);
  const std::string sent = relay.sent();
  EXPECT_EQ(count_of(sent, "PUT /" + bucket + "/kept/alive.bin?partNumber="), 3u);
  EXPECT_EQ(count_of(sent, "GET /" + bucket + "/kept/alive.bin"), 1u);
  EXPECT_EQ(count_of(sent, "Expect: 100-continue"), 0u);
  for (const std::string& part :
       {data.substr(0, kPart), data.substr(kPart, kPart), data.substr(2 * kPart)}) {
    const std::string md5 = aws::to_base64(*aws::md5(part));
    EXPECT_EQ(count_of(sent, "Content-MD5: " + md5 + "\r\n"), 1u) << part.size();
  }
  EXPECT_EQ(count_of(sent, "x-amz-content-sha256: UNSIGNED-PAYLOAD\r\n"), 3u);
  EXPECT_EQ(count_of(sent, "SignedHeaders=content-md5;host;"), 3u);
}

// A part changed on its way is refused by the server, and the upload ends without leaving an
// object or an open multipart upload behind.
TEST_F(S3ManagerRequests, APartChangedOnTheWayIsRefused) {
  const S3Server& srv = s3_server();
  TcpRelay relay(srv.port);
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket, {}, relay.endpoint());
  const std::filesystem::path file = dir_.path() / "two-parts.bin";
  constexpr std::size_t kPart = 10'485'760;
  std::string data = pattern(kPart + 4096, 7);
  const std::string marker = "<-- one bit of this part changes on the way -->";
  data.replace(kPart + 1000, marker.size(), marker);
  write_file(file, data);

  relay.corrupt_once(marker);
  Result<void> up = s3.upload_file(file, "changed.bin", nullptr, {});
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message().rfind("Failed to upload part 2: ", 0), 0u) << up.error().report();
  EXPECT_EQ(boto3_ok("    b = " + py_str(bucket) + R"(
    print(len(s3.list_multipart_uploads(Bucket=b).get('Uploads', [])))
    print(s3.list_objects_v2(Bucket=b)['KeyCount'])
  )"),
            "0\n0\n");
}

}  // namespace
}  // namespace kel::testing
