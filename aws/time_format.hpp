// The date forms of the AWS wire formats: the SigV4 stamp, HTTP dates (Last-Modified,
// Expires) and ISO 8601 times of XML answers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kel::aws {

using TimePoint = std::chrono::system_clock::time_point;

// "20240102T123045Z"
std::string amz_date(TimePoint t);
// "Tue, 02 Jan 2024 12:30:45 GMT" (IMF-fixdate)
std::string http_date(TimePoint t);

// IMF-fixdate only, as "Tue, 02 Jan 2024 12:30:45 GMT"; none for anything else.
std::optional<TimePoint> parse_http_date(std::string_view text);
// "2024-01-02T12:30:45Z", with an optional fraction of a second (kept to the millisecond)
// and "Z" or a "+hh:mm" / "-hh:mm" offset.
std::optional<TimePoint> parse_iso8601(std::string_view text);

}  // namespace kel::aws
