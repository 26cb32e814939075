// Whole-file reads and writes for the end-to-end tests: the scripts, configurations and
// records that pass between a test and the kel it runs.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kel::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `data` to `p` (its folders created) and gives it `mode`.
inline void spit(const std::filesystem::path& p, const std::string& data, mode_t mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
}

}  // namespace kel::testing
