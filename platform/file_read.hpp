// Reading a whole small file that someone else may have put anything in place of: a FIFO, a
// device, a folder or a huge file. The read never blocks and never runs without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kel::platform {

struct FileReadLimits {
  std::uint64_t max_bytes = 0;
  // Named in the errors before the path: "Cannot read <kind> '<path>': ..."; may be empty.
  std::string_view kind{};
  // The null device reads as an empty file: pointing AWS_CONFIG_FILE at /dev/null is how the
  // AWS tools are told there is none. Never for a file that is written back.
  bool null_device_is_empty = false;
  // Spare capacity left behind the text, for readers that look a little past its end.
  std::size_t spare_capacity = 0;
};

// The whole of the file at `path` when it is a regular file (a link to one is followed) of at
// most `max_bytes`; none when nothing is there (no such file, or a link to nothing). The open
// does not wait (a FIFO has no writer to wait for), the type and size are checked on the open
// descriptor, so what is read is what was checked, and a file that grows while it is read is
// held to the limit. Any other outcome fails as "Cannot read <kind> '<path>': " followed by
// "not a regular file", "larger than 16 MiB" (the limit) or the system's text.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     const FileReadLimits& limits);

// Why read_regular_file failed, without the file's name: "not a regular file", "larger than
// 16 MiB" or the system's text. For callers that name the file in words of their own.
struct FileReadFailure {
  std::string reason;
};
// read_regular_file, failing with the bare reason (`limits.kind` is not used).
std::expected<std::optional<std::string>, FileReadFailure> read_regular_file_or_reason(
    const std::filesystem::path& path, const FileReadLimits& limits);

// A limit as the errors word it: "16 MiB", "64 KiB" or "1000 bytes".
std::string size_limit_text(std::uint64_t bytes);

}  // namespace kel::platform
