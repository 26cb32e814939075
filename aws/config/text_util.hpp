// Small text, encoding and time helpers shared by the loader's sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aws/time_format.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace kel::aws::config_internal {

using kel::text::trim;
std::string to_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
std::optional<bool> parse_bool(std::string_view s);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percent_encode(std::string_view s);

// Lower-case hex SHA-1 of the bytes.
std::string sha1_hex(std::string_view s);

// ISO 8601 / RFC 3339 timestamps as the credential sources write them: "2024-05-01T12:00:00Z",
// with optional fractional seconds (kept to the millisecond) and a "Z", "UTC" or "+hh:mm" zone;
// none outside the years 0001 to 9999.
std::optional<TimePoint> parse_timestamp(std::string_view s);
std::string format_timestamp(TimePoint t);

// True when the text is fit to be a DNS label sequence of a region ("eu-west-1").
bool is_region_name(std::string_view s);
// True when the text holds no CR, LF or NUL, so it can travel in an HTTP header.
bool is_header_safe(std::string_view s);

// The largest of the shared files, the SSO token cache and a web identity token.
inline constexpr std::uint64_t kMaxSharedFileBytes = 16ull << 20;

// The whole file when it is a regular file of at most `max_size` bytes (or /dev/null, read as
// empty); none when it does not exist. It never waits on a FIFO, and every other kind of file
// fails as "Cannot read <kind> '<path>': not a regular file" (or "larger than 16 MiB").
Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path,
                                                      std::string_view kind,
                                                      std::uint64_t max_size = kMaxSharedFileBytes);

}  // namespace kel::aws::config_internal
