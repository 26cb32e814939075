// Moves one file up to S3 and back down through S3Manager, as the transfer queue does: a
// connection built from the environment (S3_ENDPOINT, AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY, AWS_DEFAULT_REGION), path-style addressing, a progress callback.
//
//   s3manager_transfer_bench up <file> <bucket> <key>
//   s3manager_transfer_bench down <bucket> <key> <file>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "operations/s3.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    std::fprintf(stderr, "%s is not set\n", name);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "up") != 0 && std::strcmp(argv[1], "down") != 0)) {
    std::fprintf(stderr, "usage: %s up <file> <bucket> <key> | down <bucket> <key> <file>\n",
                 argv[0]);
    return 2;
  }
  const bool up = std::strcmp(argv[1], "up") == 0;
  const std::string bucket = up ? argv[3] : argv[2];
  kel::Result<kel::S3Manager> s3 = kel::S3Manager::create(
      bucket, {}, "default", env("AWS_DEFAULT_REGION"), env("S3_ENDPOINT"), true);
  if (!s3) {
    std::fprintf(stderr, "%s\n", s3.error().report().c_str());
    return 1;
  }
  std::atomic<std::uint64_t> done{0};
  auto progress = std::make_shared<kel::ProgressReporter>(
      [&done](std::uint64_t n) { done.store(n, std::memory_order_relaxed); });
  kel::Result<void> r = up ? s3->upload_file(argv[2], argv[4], progress)
                           : s3->download_file(argv[3], argv[4], progress);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().report().c_str());
    return 1;
  }
  std::fprintf(stderr, "%llu bytes\n", static_cast<unsigned long long>(done.load()));
  return 0;
}
