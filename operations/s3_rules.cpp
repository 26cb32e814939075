// The small rules of the transfers: session names, part sizes, the progress of server-side
// copies, a refused condition and the short kind of a client error, whether an answer holds the
// whole object, the keys that may become local paths and the one spelling of an endpoint.
#include <algorithm>
#include <cmath>
#include <limits>

#include "aws/endpoint.hpp"
#include "aws/errors.hpp"
#include "aws/s3_types.hpp"
#include "aws/s3_wire.hpp"
#include "operations/s3.hpp"

namespace kel::s3_rules {

std::string role_session_name(std::size_t position, std::int64_t unix_seconds) {
  // For position 2 at 1000 seconds, the name is "kel-chain-2-1000".
  return "kel-chain-" + std::to_string(position) + "-" + std::to_string(unix_seconds);
}

std::uint64_t part_size_for(std::uint64_t size, std::uint64_t base) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The base is kept when it is 0 or when the size needs at most kMaxParts parts of it, counted by
  // ceiling division.
  if (base == 0 || size / base + (size % base != 0) <= kMaxParts) return base;
  // Otherwise the part size is the least one that fits the size into kMaxParts parts, rounded up
  // to whole MiB; a least size of 1.5 MiB becomes 2 MiB.
  std::uint64_t least = size / kMaxParts + (size % kMaxParts != 0);
  return (least + kMiB - 1) / kMiB * kMiB;
}

std::uint64_t part_count(std::uint64_t size, std::uint64_t part_size) {
  // Ceiling division: a size of 10 with parts of 4 gives 3 parts, and a size of 0 gives none.
  return size / part_size + (size % part_size != 0);
}

PartRange part_range(std::uint64_t size, std::uint64_t part_size, std::uint64_t index) {
  // index < part_count, so the first byte lies inside the size and nothing below overflows.
  const std::uint64_t first = index * part_size;
  // Ranges are inclusive and the last part is short. For size 10, part size 4 and index 2, first
  // is 8 and last is 8 + min(4, 2) - 1 = 9.
  return {first, first + std::min(part_size, size - first) - 1};
}

std::uint64_t copy_progress(std::int64_t done, std::int64_t size) {
  constexpr double kShare = 95.0;
  constexpr double kPercent = 100.0;
  double total = static_cast<double>(size);
  // The result works out to 95% of the bytes done, capped at 95% of the size. For a size of 1000
  // and 400 done, share is 38 and value is 380; any count at or above 1000 gives 950.
  double share = static_cast<double>(done) / total * kShare;
  if (share > kShare) share = kShare;
  double value = share * total / kPercent;
  // A zero size with nothing done gives NaN, and a zero size with bytes done gives 0 through the
  // cap; both, like negative counts, report 0.
  if (std::isnan(value) || value <= 0.0) return 0;
  // The literal rounds to 2^64 as a double, so anything at or above it saturates and the cast
  // below stays in range.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool refused_condition(const Error& error) {
  return aws::http_status(error) == 412;
}

bool missing_key(const Error& error) {
  return aws::http_status(error) == 404;
}

Result<void> whole_answer(const aws::s3::ObjectHead& head) {
  // A plain 200 without Content-Range is accepted at once.
  if (head.status == 200 && !head.content_range) return {};
  const std::optional<aws::s3::ContentRange> range =
      head.content_range ? aws::s3::parse_content_range(*head.content_range) : std::nullopt;
  // A range that does not parse, has an unknown total or runs backwards skips these checks and
  // fails with the generic message.
  if (range && range->total && range->first <= range->last) {
    const std::string size = std::to_string(*range->total);
    if (range->first != 0 || range->last != *range->total - 1) {
      return fail("Received bytes " + std::to_string(range->first) + "-" +
                  std::to_string(range->last) + " of an object of " + size + " bytes");
    }
    if (head.content_length && *head.content_length != *range->total) {
      return fail("Received " + std::to_string(*head.content_length) + " bytes of an object of " +
                  size + " bytes");
    }
    // Even a range covering the whole object passes only with status 200: a 206 for bytes 0-99 of
    // 100 falls through to the failure below.
    if (head.status == 200) return {};
  }
  const std::string answer = "Received a " + std::to_string(head.status) + " answer ";
  if (!head.content_range) return fail(answer + "without Content-Range for the whole object");
  return fail(answer + "with Content-Range '" + *head.content_range + "' for the whole object");
}

std::string short_kind(const Error& error) {
  // A client error gives its kind text; any other error gives only its outermost message.
  if (std::optional<aws::ErrorDetails> details = aws::error_details(error)) {
    return std::string(aws::kind_text(details->kind));
  }
  return error.message();
}

Error short_error(const std::string& what, const Error& error) {
  std::string text = what + ": " + short_kind(error);
  // The cause chain is dropped, leaving one line such as "Failed to upload part 3: " and the kind,
  // but the stop mark is kept so a cancellation is still reported as one.
  return error.caused_by_stop() ? Error::stopped(std::move(text)) : Error(std::move(text));
}

bool safe_relative_key(std::string_view relative) {
  // Backslashes and NUL bytes are refused anywhere in the key.
  if (relative.empty() ||
      relative.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    // When no slash is left, slash - start wraps to a huge count and substr takes the rest.
    const std::string_view part = relative.substr(start, slash - start);
    // Every segment must be a real name, so "a/b" passes while "/a", "a/", "a//b" and "a/../b"
    // fail.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string endpoint_identity(const std::optional<std::string>& endpoint_url,
                              std::string_view region) {
  // Without an endpoint URL the identity is the partition, chosen by the region prefix.
  if (!endpoint_url) return region.starts_with("cn-") ? "aws-cn" : "aws";
  Result<aws::Endpoint> parsed = aws::parse_endpoint(*endpoint_url);
  if (!parsed) return *endpoint_url;
  // A URL that parses is rebuilt from its parts, so spellings that parse to the same scheme, host
  // header and base path get the same identity; an unparseable URL stands as its own text.
  return parsed->scheme + "://" + parsed->host_header() + parsed->base_path;
}

}  // namespace kel::s3_rules
