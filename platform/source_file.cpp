// The local file a transfer sends, read as it was when it was opened.
#include "platform/source_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kel::platform {

namespace {

// Seconds and nanoseconds must both match.
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Error changed_while_read(const std::string& path) {
  return Error("File '" + path + "' changed while it was read");
}

Result<void> SourceFile::open(const std::string& path) {
  path_ = path;
  // `path_` is kept for changed_while_read; the status taken from this descriptor is the one every
  // later check compares against.
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_) return fail(Error::from_errno(errno));
  if (::fstat(fd_.get(), &taken_) != 0) return fail(Error::from_errno(errno));
  if (!S_ISREG(taken_.st_mode)) return fail(Error("not a regular file"));
  return {};
}

Result<std::size_t> SourceFile::read(char* out, std::size_t capacity) {
  // Clamped to what remains of the size taken at open: size 10, done 8, capacity 4 gives 2, and 0
  // once all is read.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size() - done_));
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t n = ::read(fd_.get(), out + filled, wanted - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    // End of file before `wanted` bytes means the file shrank since it was opened.
    if (n == 0) return fail(changed_while_read(path_));
    filled += static_cast<std::size_t>(n);
  }
  done_ += filled;
  // The end check runs once, on the read that reaches the taken size; later calls return 0 without
  // repeating it.
  if (done_ == size() && !checked_) {
    checked_ = true;
    if (Result<void> end = check_end(); !end) return fail(end.error());
  }
  return filled;
}

// A further byte means the file grew; a different size or modification time means it was rewritten
// in place, even when the bytes read all fit.
Result<void> SourceFile::check_end() {
  char more = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd_.get(), &more, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(Error::from_errno(errno));
  if (n > 0) return fail(changed_while_read(path_));
  struct stat now {};
  if (::fstat(fd_.get(), &now) != 0) return fail(Error::from_errno(errno));
  if (now.st_size != taken_.st_size || !same_time(now.st_mtim, taken_.st_mtim)) {
    return fail(changed_while_read(path_));
  }
  return {};
}

}  // namespace kel::platform
