// Transfers against what the local side may hold: a user's own files under the names of the
// temporary files, the umask a download's file is made under, and a file that changes while an
// upload reads it. The gateway serves, boto3 judges what reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include "aws/crypto.hpp"
#include "aws/s3_client.hpp"
#include "operations/part_file.hpp"
#include "tests/operations/s3_fixture.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/support/file_changes.hpp"
#include "tests/support/file_modes.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class S3LocalFiles : public GatewayTest {};

TEST_F(S3LocalFiles, ADownloadSkipsTheUsersOwnTemporaryNamesAndLeavesThemWhole) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  const std::string body = pattern(3 * 1024 * 1024, 5);
  aws::s3::PutObjectRequest put{bucket, "x.bin", aws::http::ByteView(body), {}};
  ASSERT_TRUE(s3.client->put_object(put).has_value());

  // A plain download, and one of a folder download (written below its chosen folder).
  struct Way {
    const char* what;
    fs::path folder;
    std::function<Result<void>(ProgressCallback)> run;
  };
  const fs::path plain = dir_.path() / "plain";
  const fs::path root = dir_.path() / "root";
  const Way ways[] = {
      {"plain", plain,
       [&](ProgressCallback cb) { return s3.download_file("x.bin", plain / "x.bin", cb); }},
      {"below a folder", root / "sub",
       [&](ProgressCallback cb) {
         return s3.download_file_below("x.bin", root.string(), (root / "sub" / "x.bin").string(),
                                       cb);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    fs::create_directories(way.folder);
    write_file(way.folder / "x.bin.kel-part", "the user's own");
    write_file(way.folder / "x.bin.1.kel-part", "the user's too");
    const fs::path ours = way.folder / "x.bin.2.kel-part";

    // A termination signal mid-download removes the file the download made, nothing else.
    bool seen = false;
    Result<void> stopped = way.run(std::make_shared<ProgressReporter>([&](std::uint64_t) {
      seen = seen || fs::exists(ours);
      remove_registered_part_files();
    }));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(way.folder / "x.bin"));

    seen = false;
    Result<void> done = way.run(std::make_shared<ProgressReporter>(
        [&](std::uint64_t) { seen = seen || fs::exists(ours); }));
    ASSERT_TRUE(done) << done.error().report();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(read_file(way.folder / "x.bin") == body);
    EXPECT_EQ(read_file(way.folder / "x.bin.kel-part"), "the user's own");
    EXPECT_EQ(read_file(way.folder / "x.bin.1.kel-part"), "the user's too");
  }
}

// A downloaded file is a new file like any other: the umask decides its mode, also when it
// replaces a file of another mode.
TEST_F(S3LocalFiles, ADownloadedFileGetsTheModeTheUmaskGives) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='f.txt', Body=b'text')");
  const fs::path dest = dir_.path() / "f.txt";
  write_file(dest, "old");
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write);
  const std::pair<mode_t, unsigned> cases[] = {{022, 0644}, {077, 0600}, {027, 0640}};
  for (const auto& [mask, expected] : cases) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    ASSERT_TRUE(s3.download_file("f.txt", dest.string(), nullptr));
    EXPECT_EQ(mode_of(dest), expected);
    EXPECT_EQ(read_file(dest), "text");
  }
}

// "<objects> <open multipart uploads>" in the bucket, as boto3 sees it.
std::string objects_and_uploads(const std::string& bucket) {
  return boto3_ok("print(s3.list_objects_v2(Bucket=" + py_str(bucket) +
                  ")['KeyCount'], len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                  ").get('Uploads', [])), end='')");
}

// A file changed after the upload took its size, while its parts go out: the multipart upload
// fails naming the file, before its last part, and is aborted. The first part is held at a
// proxy until the file has changed; the last of the three parts is read only after that.
TEST_F(S3LocalFiles, AMultipartUploadOfAFileThatChangesWhileItIsReadIsAborted) {
  const std::string bucket = make_bucket(current_test());
  FaultProxy proxy(s3_server());
  S3Manager s3 = connect(bucket, {}, proxy.endpoint());
  const fs::path file = dir_.path() / "big.bin";
  const std::regex first_part("[?&]partNumber=1(&|$)");
  for (const auto& [change, what] : kFileChanges) {
    SCOPED_TRACE(what);
    write_file(file, pattern(2 * 10'485'760 + 1000, 7));
    proxy.stall([&](const ProxiedRequest& r) {
      return is_upload_part(r) && std::regex_search(r.target, first_part);
    });
    const std::size_t earlier = proxy.requests().size();
    std::vector<std::uint64_t> totals;
    auto cb = std::make_shared<ProgressReporter>([](std::uint64_t) {},
                                                 [&](std::uint64_t n) { totals.push_back(n); });
    auto up = std::async(std::launch::async,
                         [&] { return s3.upload_file(file.string(), "big.bin", cb); });
    ASSERT_TRUE(proxy.wait_until_stalled());
    change_file(file, change);
    proxy.release_stalled();
    Result<void> result = up.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), changed_text(file));
    EXPECT_EQ(totals, std::vector<std::uint64_t>{2 * 10'485'760 + 1000});
    EXPECT_EQ(objects_and_uploads(bucket), "0 0");
    const auto all = proxy.requests();
    const std::vector<ProxiedRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(earlier),
                                           all.end());
    // Never the last one; a shrunk file may already fail the read of the second.
    EXPECT_LT(std::ranges::count_if(sent, is_upload_part), 3);
    EXPECT_EQ(std::ranges::count_if(sent, is_complete_multipart), 0);
    EXPECT_EQ(std::ranges::count_if(sent, is_abort_multipart), 1);
  }
}

// A file changed between the upload's start and its read, at the report of 0 that comes between
// the two: the one PutObject is not sent. An empty file goes as one, and so does one whose
// change came after it was read (the report of half the size).
TEST_F(S3LocalFiles, ASmallUploadOfAFileThatChangesBeforeItIsReadSendsNothing) {
  const std::string bucket = make_bucket(current_test());
  FaultProxy proxy(s3_server());
  S3Manager s3 = connect(bucket, {}, proxy.endpoint());
  const fs::path file = dir_.path() / "small.log";
  for (const auto& [change, what] : kFileChanges) {
    SCOPED_TRACE(what);
    write_file(file, pattern(3 * 1024 * 1024, 6));
    std::vector<std::uint64_t> reports;
    auto cb = std::make_shared<ProgressReporter>([&](std::uint64_t n) {
      if (reports.empty()) change_file(file, change);
      reports.push_back(n);
    });
    Result<void> up = s3.upload_file(file.string(), "small.log", cb);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), changed_text(file));
    EXPECT_EQ(reports, std::vector<std::uint64_t>{0});
    EXPECT_EQ(objects_and_uploads(bucket), "0 0");
  }
  EXPECT_TRUE(std::ranges::none_of(proxy.requests(),
                                   [](const ProxiedRequest& r) { return r.method == "PUT"; }));

  const std::string first = pattern(1000, 8);
  write_file(file, first);
  std::vector<std::uint64_t> reports;
  auto late = std::make_shared<ProgressReporter>([&](std::uint64_t n) {
    if (n == 500) std::ofstream(file, std::ios::app) << std::string(5000, 'g');
    reports.push_back(n);
  });
  Result<void> up = s3.upload_file(file.string(), "small.log", late);
  ASSERT_TRUE(up) << up.error().report();
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 500, 1000}));
  const aws::Digest digest = aws::sha256(first);
  EXPECT_EQ(
      boto3_ok("import hashlib\n"
               "body = s3.get_object(Bucket=" +
               py_str(bucket) +
               ", Key='small.log')['Body'].read()\n"
               "print(len(body), hashlib.sha256(body).hexdigest(), end='')"),
      "1000 " + hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));

  write_file(file, "");
  ASSERT_TRUE(s3.upload_file(file.string(), "empty", nullptr));
  EXPECT_EQ(boto3_ok("print(s3.head_object(Bucket=" + py_str(bucket) +
                     ", Key='empty')['ContentLength'], end='')"),
            "0");
}

}  // namespace
}  // namespace kel::testing
