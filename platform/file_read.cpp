// The guarded whole-file read.
#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.hpp"
#include "platform/memory.hpp"

namespace kel::platform {

namespace {

bool is_null_device(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// Reads to the end. More than `limit` bytes fail (a file that grows while it is read is held
// to the limit it was checked against). A file of the `expected` size goes straight into the
// string, in one piece, with `spare` bytes of capacity left behind it.
std::expected<std::string, FileReadFailure> read_to_end(int fd, std::uint64_t limit,
                                                        std::size_t expected, std::size_t spare) {
  std::string data;
  // One byte more than expected shows the end of the file without growing the string.
  data.reserve(expected + 1 + spare);
  advise_huge_pages(data.data(), data.capacity());
  data.resize(expected + 1);
  std::size_t used = 0;
  while (true) {
    if (used == data.size()) {
      // Grown by doubling, yet never past one byte over the limit: that byte refuses the file.
      std::uint64_t grow = std::max<std::size_t>(data.size(), 65536);
      if (limit - used < grow) grow = limit - used + 1;
      data.resize(used + static_cast<std::size_t>(grow));
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadFailure{Error::from_errno(errno).message()});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > limit) {
      return std::unexpected(FileReadFailure{"larger than " + size_limit_text(limit)});
    }
  }
  data.resize(used);
  return data;
}

}  // namespace

std::string size_limit_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::expected<std::optional<std::string>, FileReadFailure> read_regular_file_or_reason(
    const std::filesystem::path& path, const FileReadLimits& limits) {
  auto failed = [](std::string reason) {
    return std::unexpected(FileReadFailure{std::move(reason)});
  };
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
    return failed(Error::from_errno(err).message());
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(Error::from_errno(errno).message());
  if (limits.null_device_is_empty && is_null_device(st)) return std::optional<std::string>("");
  if (!S_ISREG(st.st_mode)) return failed("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limits.max_bytes) {
    return failed("larger than " + size_limit_text(limits.max_bytes));
  }
  auto data = read_to_end(file.get(), limits.max_bytes, static_cast<std::size_t>(st.st_size),
                          limits.spare_capacity);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::optional<std::string>(std::move(*data));
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     const FileReadLimits& limits) {
  auto read = read_regular_file_or_reason(path, limits);
  if (read) return std::move(*read);
  std::string named = "Cannot read ";
  if (!limits.kind.empty()) {
    named += limits.kind;
    named += ' ';
  }
  return fail(named + "'" + path.string() + "': " + read.error().reason);
}

}  // namespace kel::platform
