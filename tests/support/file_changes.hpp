// The ways a file changes under a transfer that reads it: shorter, longer, or rewritten in place
// at its size with another modification time. Tests make each change at a point where the
// transfer is held, and expect the transfer to fail naming the file. Header only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace kel::testing {

enum class FileChange { Shrunk, Grown, Rewritten };

inline constexpr std::pair<FileChange, const char*> kFileChanges[] = {
    {FileChange::Shrunk, "shrunk"},
    {FileChange::Grown, "grown"},
    {FileChange::Rewritten, "rewritten"}};

// Shrunk to a third, grown by 4 KiB, or its first bytes rewritten and its modification time put
// 7 s later.
inline void change_file(const std::filesystem::path& file, FileChange change) {
  namespace fs = std::filesystem;
  const auto size = fs::file_size(file);
  switch (change) {
    case FileChange::Shrunk:
      fs::resize_file(file, size / 3);
      break;
    case FileChange::Grown:
      std::ofstream(file, std::ios::app | std::ios::binary) << std::string(4096, 'g');
      break;
    case FileChange::Rewritten: {
      const auto before = fs::last_write_time(file);
      std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "rewritten";
      fs::last_write_time(file, before + std::chrono::seconds(7));
      break;
    }
  }
  const auto expected = change == FileChange::Shrunk  ? size / 3
                        : change == FileChange::Grown ? size + 4096
                                                      : size;
  ASSERT_EQ(fs::file_size(file), expected);
}

// The text of the failure.
inline std::string changed_text(const std::filesystem::path& file) {
  return "File '" + file.string() + "' changed while it was read";
}

}  // namespace kel::testing
