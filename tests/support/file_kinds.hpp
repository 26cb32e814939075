// The things that can stand where a program expects a small text file: the file itself, a link
// to it, a FIFO without a writer, a link to the endless /dev/zero, a folder, a file one byte
// over a limit (sparse, so it costs nothing) and nothing at all. Tests put each kind in turn
// at the path a reader reads, and read it without ever hanging themselves. Header only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace kel::testing {

enum class FileKind { Regular, LinkToRegular, Fifo, LinkToZero, Folder, OneByteTooLarge, Missing };

struct FileKindCase {
  FileKind kind;
  const char* name;
};

inline const std::vector<FileKindCase>& file_kind_cases() {
  static const std::vector<FileKindCase> cases = {
      {FileKind::Regular, "regular file"},
      {FileKind::LinkToRegular, "link to a regular file"},
      {FileKind::Fifo, "FIFO"},
      {FileKind::LinkToZero, "link to /dev/zero"},
      {FileKind::Folder, "folder"},
      {FileKind::OneByteTooLarge, "one byte over the limit"},
      {FileKind::Missing, "missing"},
  };
  return cases;
}

// What a guarded reader answers after "'<path>': " for `kind` (`limit` as its errors word it,
// "16 MiB"); none when it reads the file or, for Missing, finds nothing.
inline std::optional<std::string> refusal_of(FileKind kind, const std::string& limit) {
  switch (kind) {
    case FileKind::Fifo:
    case FileKind::LinkToZero:
    case FileKind::Folder:
      return "not a regular file";
    case FileKind::OneByteTooLarge:
      return "larger than " + limit;
    default:
      return std::nullopt;
  }
}

// Puts `kind` at `path` (its folder is created): `text` for the two readable kinds, a sparse
// file of `limit` + 1 bytes for the large one.
inline void make_file_kind(const std::filesystem::path& path, FileKind kind,
                           const std::string& text, std::uint64_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case FileKind::Regular:
      std::ofstream(path, std::ios::binary) << text;
      break;
    case FileKind::LinkToRegular: {
      const fs::path target = path.parent_path() / (path.filename().string() + ".target");
      std::ofstream(target, std::ios::binary) << text;
      fs::create_symlink(target.filename(), path);
      break;
    }
    case FileKind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case FileKind::LinkToZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case FileKind::Folder:
      fs::create_directory(path);
      break;
    case FileKind::OneByteTooLarge: {
      std::ofstream(path, std::ios::binary) << "";
    }
      fs::resize_file(path, limit + 1);
      break;
    case FileKind::Missing:
      break;
  }
}

// Runs `read` on another thread and returns its answer. Should it hang on a FIFO at `path`,
// the test fails, and opening the FIFO's other end lets the read go so that the test ends.
template <class F>
auto read_without_hanging(const std::filesystem::path& path, F read) {
  auto pending = std::async(std::launch::async, read);
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << path << " waits";
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return pending.get();
}

}  // namespace kel::testing
