// Reading windows of a local file or an S3 object for the text preview: the head, the tail, a
// forward chunk and a range, each with one read request of at most one chunk, each checked as
// UTF-8 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/s3.hpp"
#include "platform/error.hpp"

namespace kel {

// The most any one load of a text preview reads.
inline constexpr std::int64_t kPreviewChunkSize = 102'400;

// The bytes of a window as text, or none when they are not UTF-8. A window that does not start
// the file drops leading continuation bytes, and one that does not end it drops a character
// cut short at its end, so valid text is never refused because of where the window falls.
std::optional<std::string> utf8_window(std::string_view bytes, bool starts_file, bool ends_file);

// The head of a local regular file and the file's size.
Result<std::pair<std::string, std::uint64_t>> load_local_file_head(const std::string& path);

// The head of an S3 object, the object's size and ETag from a HeadObject (none for an empty
// object, which is not asked for a range), the head read with If-Match on that ETag: an object
// replaced in between fails with s3_rules::kObjectChangedText, also when the answer comes all the
// same with another ETag or of another total size. Without an ETag from the HeadObject, the head
// is read without condition and the ETag is that of its answer.
struct S3FileHead {
  std::string text;
  std::int64_t size = 0;
  std::optional<std::string> etag;
};
Result<S3FileHead> load_s3_file_head(const S3Manager& manager, const std::string& key);

// Whether a window's answer is of the version a preview opened: of `size` bytes, and with `etag`
// when one is given to compare; else it fails with s3_rules::kObjectChangedText.
Result<void> window_of_version(const S3Manager::ObjectWindow& window,
                               const std::optional<std::string>* etag, std::int64_t size);

// The bytes `start` to `end` (inclusive) of the version of an S3 object that a preview opened,
// of `size` bytes and with `etag` (none when it has none), read with If-Match on that ETag. An
// answer of another version all the same (another ETag, or a total size other than `size`, as
// from a server that ignores If-Match) fails with s3_rules::kObjectChangedText, so that no two
// versions meet in one preview.
Result<std::vector<std::uint8_t>> load_s3_window(const S3Manager& manager, const std::string& key,
                                                 std::int64_t start, std::int64_t end,
                                                 const std::optional<std::string>& etag,
                                                 std::int64_t size);

// `length` bytes from `offset`; the empty text for length 0, without opening the file.
Result<std::string> read_file_range(const std::string& path, std::uint64_t offset,
                                    std::uint64_t length);

// The chunk from `offset` towards `file_size`; empty when offset is already there.
Result<std::string> load_file_chunk(const std::string& path, std::int64_t offset,
                                    std::int64_t file_size);

// The last chunk of a file of `file_size` bytes (the size recorded at open).
Result<std::string> load_file_tail(const std::string& path, std::int64_t file_size);

}  // namespace kel
