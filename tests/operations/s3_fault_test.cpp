// The gateway going away in the middle of a transfer: a download whose body is cut off is an
// error that leaves no file and the old destination intact; an upload whose server is gone
// ends, after the client's retries, in a dispatch failure. A binary of its own, so that the
// other gateway tests keep their server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "tests/operations/s3_fixture.hpp"

namespace kel::testing {
namespace {

class S3ManagerFaults : public GatewayTest {};

TEST_F(S3ManagerFaults, DownloadCutOffByTheServerIsAnErrorNeverAShortFile) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  const std::string body = pattern(64 * 1024 * 1024, 21);
  aws::s3::PutObjectRequest request{bucket, "large", aws::http::ByteView(body), {}};
  ASSERT_TRUE(s3.client->put_object(request).has_value());

  const std::filesystem::path dest = dir_.path() / "large.bin";
  write_file(dest, "what was here before");
  // The server is stopped while the first chunk is being written.
  auto values = std::make_shared<std::vector<std::uint64_t>>();
  auto cb = std::make_shared<ProgressReporter>([values](std::uint64_t n) {
    if (values->empty()) stop_s3_server();
    values->push_back(n);
  });
  Result<void> down = s3.download_file("large", dest, cb);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message(), "response error") << down.error().report();
  EXPECT_FALSE(values->empty());
  EXPECT_LT(values->back(), body.size());
  EXPECT_EQ(read_file(dest), "what was here before");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "large.bin.kel-part"));
}

TEST_F(S3ManagerFaults, UploadWhoseServerStopsEndsInADispatchFailure) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  const std::filesystem::path file = dir_.path() / "upload.bin";
  constexpr std::uint64_t kSize = 8 * 10'485'760;
  write_file(file, pattern(kSize, 22));

  // Another thread stops the server once the first part is in, while the next is on its way.
  std::promise<void> first_part;
  std::thread stopper([&, ready = first_part.get_future()]() mutable {
    ready.wait();
    stop_s3_server();
  });
  auto values = std::make_shared<std::vector<std::uint64_t>>();
  auto cb = std::make_shared<ProgressReporter>([&, values](std::uint64_t n) {
    if (n > 0 && values->size() == 1) first_part.set_value();
    values->push_back(n);
  });
  Result<void> up = s3.upload_file(file, "upload", cb);
  stopper.join();
  ASSERT_FALSE(up.has_value());
  EXPECT_TRUE(std::regex_match(up.error().message(),
                               std::regex("Failed to upload part [2-8]: dispatch failure")))
      << up.error().message();
  EXPECT_LT(values->back(), kSize);
}

}  // namespace
}  // namespace kel::testing
