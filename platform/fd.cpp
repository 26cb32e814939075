// Owned descriptors and whole writes.
#include "platform/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace kel::platform {

void UniqueFd::reset(int fd) {
  // Any descriptor already held is closed before the new one is taken; the result of close is
  // ignored.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write consumed nothing and is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) return fail(Error("write accepted no bytes"));
    // A short write moves the span past the bytes accepted and writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kel::platform
