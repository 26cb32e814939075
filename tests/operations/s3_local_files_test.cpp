// Transfers against what the local side may hold: a user's own files under the names of the
// temporary files, the umask a download's file is made under, and a file that grows while a
// small upload reads it. The gateway serves, boto3 judges what reached it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aws/crypto.hpp"
#include "aws/s3_client.hpp"
#include "operations/part_file.hpp"
#include "tests/operations/s3_fixture.hpp"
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

// The file grows between the size read and the read itself: the report of 0, which comes after
// the size was read and before the file is opened, appends to it.
TEST_F(S3LocalFiles, ASmallUploadSendsTheSizeCountedAtTheStart) {
  const std::string bucket = make_bucket(current_test());
  S3Manager s3 = connect(bucket);
  const fs::path file = dir_.path() / "growing.log";
  const std::string first = pattern(1000, 6);
  write_file(file, first);
  std::vector<std::uint64_t> reports;
  auto cb = std::make_shared<ProgressReporter>([&](std::uint64_t n) {
    if (reports.empty()) std::ofstream(file, std::ios::app) << std::string(5000, 'g');
    reports.push_back(n);
  });
  Result<void> up = s3.upload_file(file.string(), "growing.log", cb);
  ASSERT_TRUE(up) << up.error().report();
  EXPECT_EQ(fs::file_size(file), 6000u);  // the file did grow before it was read
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 500, 1000}));
  const aws::Digest digest = aws::sha256(first);
  EXPECT_EQ(
      boto3_ok("import hashlib\n"
               "body = s3.get_object(Bucket=" +
               py_str(bucket) +
               ", Key='growing.log')['Body'].read()\n"
               "print(len(body), hashlib.sha256(body).hexdigest(), end='')"),
      "1000 " + hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
}

}  // namespace
}  // namespace kel::testing
