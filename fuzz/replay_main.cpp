// Replays fuzz corpora without libFuzzer, so that any compiler's sanitizer build runs them as a
// test: every regular file under the folders (or the files) named on the command line goes once
// through the target, in name order.
//
//   fuzz_<target> [--max-peak-bytes=N] corpus...
//
// With a bound, no input may have more than N bytes of heap memory held at once while the target
// runs on it; the replay names each one that does and fails. Counting needs a sanitizer build
// (see alloc_meter.hpp); elsewhere the bound is said to be unchecked and the replay goes on.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/alloc_meter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  constexpr std::string_view kBound = "--max-peak-bytes=";
  std::optional<std::uint64_t> bound;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kBound)) {
      bound = std::strtoull(argv[i] + kBound.size(), nullptr, 10);
      continue;
    }
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  // An empty or vanished corpus would pass without testing anything.
  if (files.empty()) {
    std::fprintf(stderr, "no corpus input found\n");
    return 1;
  }
  const bool metered = bound && kel::fuzz::AllocMeter::available();
  if (bound && !metered) {
    std::fprintf(stderr, "memory bound not checked: this build has no allocation hooks\n");
  }
  int over = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", file.c_str());
    if (metered) kel::fuzz::AllocMeter::start();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (metered) {
      const std::uint64_t peak = kel::fuzz::AllocMeter::stop();
      if (peak > *bound) {
        std::fprintf(stderr, "%s: %llu bytes held at once, above the bound of %llu\n", file.c_str(),
                     static_cast<unsigned long long>(peak),
                     static_cast<unsigned long long>(*bound));
        ++over;
      }
    }
  }
  std::fprintf(stderr, "%zu inputs replayed\n", files.size());
  return over == 0 ? 0 : 1;
}
