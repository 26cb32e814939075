// Window reads of the text preview on plain file calls and ranged S3 reads.
#include "operations/preview/file_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/text.hpp"

namespace kel {

namespace {

// A continuation byte has the form 10xxxxxx and can only follow a lead byte; for example, 0xA9 &
// 0xC0 gives 0x80.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes a sequence with this lead byte takes; 0 for a byte that cannot lead one.
std::size_t sequence_length(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0xF5 and above
  // would go beyond U+10FFFF; continuation bytes 0x80 to 0xBF also give 0.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Owns one descriptor, closed once by the destructor, which is why copying is deleted; open must
// come before read_once.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Non-blocking, so that a FIFO in place of the file cannot hang the open; anything but a
  // regular file is refused once it is open. Gives the file's size.
  Result<std::uint64_t> open(const std::string& path) {
    // fd_ is kept before the checks, so a file refused below is still closed by the destructor.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return fail(Error::from_errno(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
  }

  // One read request of up to `length` bytes at `offset`; what it returned.
  Result<std::string> read_once(std::uint64_t offset, std::uint64_t length) {
    std::string buffer(length, '\0');
    ssize_t n = -1;
    do {
      // Only EINTR is retried: a short read is returned as it is, so the text may be shorter than
      // asked.
      n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(Error::from_errno(errno));
    // Trims the zero-filled tail that a short read left, for example at end of file.
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
};

// Turns utf8_window's none into an error carrying the caller's message.
Result<std::string> checked(std::string_view bytes, bool starts_file, bool ends_file,
                            const char* not_text) {
  auto text = utf8_window(bytes, starts_file, ends_file);
  if (!text) return fail(not_text);
  return std::move(*text);
}

}  // namespace

Result<void> window_of_version(const S3Manager::ObjectWindow& window,
                               const std::optional<std::string>* etag, std::int64_t size) {
  // A null etag skips the ETag comparison, and an engaged one compares optionals, where none
  // equals only none; the size is checked only when the answer gave one.
  const bool other_etag = etag != nullptr && window.etag != *etag;
  const bool other_size = window.object_size && *window.object_size != size;
  if (other_etag || other_size) return fail(std::string(s3_rules::kObjectChangedText));
  return {};
}

std::optional<std::string> utf8_window(std::string_view bytes, bool starts_file, bool ends_file) {
  std::size_t begin = 0;
  // Skips at most three continuation bytes, the most that can follow a lead byte; a window opening
  // on A9 of "é" (C3 A9) starts at 1.
  if (!starts_file) {
    while (begin < bytes.size() && begin < 3 && is_continuation(bytes[begin])) ++begin;
  }
  std::size_t end = bytes.size();
  if (!ends_file) {
    // The last lead byte within the final three; cut there when its sequence is not complete.
    std::size_t i = end;
    while (i > begin && end - i < 3 && is_continuation(bytes[i - 1])) --i;
    // If the backward walk stopped after three continuation bytes, bytes[lead] is itself one,
    // sequence_length gives 0 and nothing is cut; validation decides. For a window ending "E2 82"
    // (two bytes of a three-byte sequence), lead is E2, need is 3 and end - lead is 2, so both
    // bytes are dropped.
    if (i > begin) {
      std::size_t lead = i - 1;
      std::size_t need = sequence_length(bytes[lead]);
      if (need > 1 && end - lead < need) end = lead;
    }
  }
  std::string_view kept = bytes.substr(begin, end - begin);
  // Any invalid byte inside the kept span refuses the whole window.
  if (!text::is_valid_utf8(kept)) return std::nullopt;
  return std::string(kept);
}

Result<std::pair<std::string, std::uint64_t>> load_local_file_head(const std::string& path) {
  ReadOnlyFile file;
  auto size = file.open(path);
  if (!size) return fail(size.error());
  const auto n = std::min<std::uint64_t>(*size, kPreviewChunkSize);
  auto bytes = file.read_once(0, n);
  if (!bytes) return fail(bytes.error());
  // ends_file is true only when the read covered the size at open, so a 50,000-byte file read
  // whole has a cut final character refused, not trimmed.
  auto text = checked(*bytes, true, bytes->size() >= *size, "File is not valid UTF-8 text");
  if (!text) return fail(text.error());
  return std::pair{std::move(*text), *size};
}

Result<S3FileHead> load_s3_file_head(const S3Manager& manager, const std::string& key) {
  auto version = manager.get_object_version(key);
  if (!version) return fail(version.error());
  if (!*version) return fail("Failed to get object metadata");
  const std::int64_t size = (*version)->size;
  // An empty object gives an empty head with no ETag and sends no ranged request.
  if (size <= 0) return S3FileHead{};
  // The head is read only from the version whose size was taken, so that no window of another
  // one is ever measured against it; without an ETag there is nothing to hold the read to.
  const std::int64_t end = std::min(size, kPreviewChunkSize) - 1;
  const std::optional<std::string>& etag = (*version)->etag;
  auto window = manager.get_object_window(key, 0, end, etag);
  if (!window) return fail(window.error());
  // Without an ETag, only the total size holds the answer to the version.
  if (Result<void> same = window_of_version(*window, etag ? &etag : nullptr, size); !same) {
    return fail(same.error());
  }
  std::string_view view(reinterpret_cast<const char*>(window->bytes.data()), window->bytes.size());
  // For size 1,000, end is 999, so the window ends the file; for 200,000, end is 102,399 and it
  // does not.
  auto text = checked(view, true, end + 1 >= size, "File is not valid UTF-8 text");
  if (!text) return fail(text.error());
  // Without a HeadObject ETag, the answer's own is kept for later windows.
  return S3FileHead{std::move(*text), size, etag ? etag : window->etag};
}

Result<std::vector<std::uint8_t>> load_s3_window(const S3Manager& manager, const std::string& key,
                                                 std::int64_t start, std::int64_t end,
                                                 const std::optional<std::string>& etag,
                                                 std::int64_t size) {
  auto window = manager.get_object_window(key, start, end, etag);
  if (!window) return fail(window.error());
  // The ETag is always compared here, so a version opened without one must also be answered
  // without one.
  if (Result<void> same = window_of_version(*window, &etag, size); !same) return fail(same.error());
  return std::move(window->bytes);
}

Result<std::string> read_file_range(const std::string& path, std::uint64_t offset,
                                    std::uint64_t length) {
  if (length == 0) return std::string();
  ReadOnlyFile file;
  auto size = file.open(path);
  if (!size) return fail(size.error());
  auto bytes = file.read_once(offset, length);
  if (!bytes) return fail(bytes.error());
  return checked(*bytes, offset == 0, offset + bytes->size() >= *size,
                 "File range is not valid UTF-8 text");
}

Result<std::string> load_file_chunk(const std::string& path, std::int64_t offset,
                                    std::int64_t file_size) {
  // The file is not opened when there is nothing left.
  if (offset >= file_size) return std::string();
  ReadOnlyFile file;
  auto size = file.open(path);
  if (!size) return fail(size.error());
  // The length comes from the caller's file_size; the size found at open only has to be obtained.
  const auto n = std::min(file_size - offset, kPreviewChunkSize);
  auto bytes = file.read_once(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(n));
  if (!bytes) return fail(bytes.error());
  const bool ends = offset + static_cast<std::int64_t>(bytes->size()) >= file_size;
  return checked(*bytes, offset == 0, ends, "File chunk is not valid UTF-8 text");
}

Result<std::string> load_file_tail(const std::string& path, std::int64_t file_size) {
  if (file_size <= 0) return std::string();
  ReadOnlyFile file;
  auto size = file.open(path);
  if (!size) return fail(size.error());
  // For a 300,000-byte file, start is 197,600 and 102,400 bytes are read; ends_file is always
  // true, so a character cut at the end is refused.
  const std::int64_t start = file_size > kPreviewChunkSize ? file_size - kPreviewChunkSize : 0;
  auto bytes = file.read_once(static_cast<std::uint64_t>(start),
                              static_cast<std::uint64_t>(file_size - start));
  if (!bytes) return fail(bytes.error());
  return checked(*bytes, start == 0, true, "File tail is not valid UTF-8 text");
}

}  // namespace kel
