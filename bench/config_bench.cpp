// Times reading a large "config.json" the way kel's start does (ConfigStore::load): one
// profile holding BUCKETS bucket records (default 200,000), written by the program itself into
// a throw-away configuration folder under WORK_DIR.
//
//   config_bench WORK_DIR [BUCKETS]
//
// Prints "config SECONDS" and "config_bytes N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "models/config.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: config_bench WORK_DIR [BUCKETS]\n");
    return 2;
  }
  const std::filesystem::path work = argv[1];
  // std::atol gives 0 for text that is not a number, which writes a profile with no buckets.
  const long buckets = argc == 3 ? std::atol(argv[2]) : 200'000;

  kel::AppConfig config;
  kel::ProfileConfig& profile = config.profiles.emplace_back();
  profile.name = "default";
  profile.buckets.reserve(static_cast<std::size_t>(buckets));
  for (long i = 0; i < buckets; ++i) {
    kel::BucketConfig& b = profile.buckets.emplace_back();
    b.name = "bucket-" + std::to_string(i);
    b.region = "eu-central-1";
    b.description = "bucket number " + std::to_string(i);
    b.endpoint_url = "http://127.0.0.1:9000";
    b.path_style = true;
  }
  const std::string text = kel::serialize_config(config);
  // Two folders are laid out under WORK_DIR, "roaming/kel" and "home/.aws", matching the two roots
  // ConfigLocations receives below.
  std::filesystem::create_directories(work / "roaming" / "kel");
  std::filesystem::create_directories(work / "home" / ".aws");
  std::ofstream(work / "roaming" / "kel" / "config.json", std::ios::binary) << text;
  // A credentials file holding only an empty [default] section.
  std::ofstream(work / "home" / ".aws" / "credentials") << "[default]\n";

  // Only the load is timed. Building and writing the file happen before this point.
  auto start = std::chrono::steady_clock::now();
  kel::Result<kel::ConfigStore> store =
      kel::ConfigStore::load(kel::ConfigLocations{work / "roaming", work / "home"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!store) {
    std::fprintf(stderr, "config_bench: %s\n", store.error().message().c_str());
    return 1;
  }
  // The count is compared so that a load which drops records cannot report a fast time.
  std::size_t read =
      store->app_config.profiles.empty() ? 0 : store->app_config.profiles[0].buckets.size();
  if (read != static_cast<std::size_t>(buckets)) {
    std::fprintf(stderr, "config_bench: read %zu buckets, not %ld\n", read, buckets);
    return 1;
  }
  // config_bytes is the size of the serialized text that was written.
  std::printf("config %.4f\nconfig_bytes %zu\n", seconds, text.size());
  return 0;
}
