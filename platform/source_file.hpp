// Reading the local file that an upload or a local copy sends: what is read is the file as it
// was when it was opened, its size and modification time taken then, or the read fails. A file
// that shrinks, grows or is rewritten meanwhile is never sent as a mix of two versions, nor
// read without end.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace kel::platform {

// "File '<path>' changed while it was read".
Error changed_while_read(const std::string& path);

class SourceFile {
 public:
  // Opens `path` (a link is followed) without waiting, so that a FIFO put in its place cannot
  // hang the open, and takes its size and modification time from the open descriptor; anything
  // but a regular file fails with "not a regular file", others with the system's text.
  Result<void> open(const std::string& path);

  // The file's status when it was opened.
  const struct stat& status() const { return taken_; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(taken_.st_size); }

  // Fills `out` with the next bytes, up to `capacity` and never past the size taken at the
  // open; the count, 0 once every byte was read. A file that ends before that size fails as
  // changed, and so does the read that takes the last byte when the file goes on past it or no
  // longer has the size and modification time taken at the open.
  Result<std::size_t> read(char* out, std::size_t capacity);

 private:
  // The checks made once the last byte has been read.
  Result<void> check_end();

  UniqueFd fd_;
  std::string path_;
  struct stat taken_ {};
  std::uint64_t done_ = 0;
  bool checked_ = false;
};

}  // namespace kel::platform
