// The head of an HTTP answer line by line, as curl hands it over, and the object head S3
// callers read out of its headers (sizes, ETag, dates, metadata). Names come out in lower
// case and values trimmed; a Last-Modified date stands in the year it names; a ranged read
// may carry no more than its range.
#include <string>

#include "aws/http.hpp"
#include "aws/s3_wire.hpp"
#include "aws/time_format.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/text.hpp"

using namespace kel::aws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kel::fuzz::as_text(data, size);
  http::ResponseHead head;
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::size_t len = end == std::string_view::npos ? input.size() : end + 1;
    http::HeadLine kind = http::read_head_line(input.substr(0, len), head);
    input.remove_prefix(len);
    if (kind == http::HeadLine::Invalid || kind == http::HeadLine::End) break;
  }
  KEL_FUZZ_CHECK(head.status >= 0 && head.status <= 999);
  for (const http::Header& h : head.headers) {
    for (char c : h.name) KEL_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    KEL_FUZZ_CHECK(kel::text::trim(h.name) == h.name);
    KEL_FUZZ_CHECK(kel::text::trim(h.value) == h.value);
    KEL_FUZZ_CHECK(http::find_header(head.headers, h.name) != nullptr);
  }

  // A ranged read never takes more than it asked for, whatever the head says.
  for (s3::ByteRange asked : {s3::ByteRange{0, 99}, s3::ByteRange{10, 19}, s3::ByteRange{0, 0}}) {
    if (auto length = s3::ranged_answer_length(head.status, head.headers, asked)) {
      KEL_FUZZ_CHECK(*length <= static_cast<std::uint64_t>(asked.last - asked.first + 1));
    }
  }

  s3::ObjectHead object = s3::parse_object_head(head.headers);
  // A size is never negative: callers allocate and range by it.
  if (object.content_length) KEL_FUZZ_CHECK(*object.content_length >= 0);
  if (const std::string* date = http::find_header(head.headers, "last-modified")) {
    // IMF-fixdate: "Tue, 02 Jan 2024 12:30:45 GMT", the year at offset 12.
    if (auto parsed = parse_http_date(*date)) {
      auto year = kel::fuzz::year_digits(*date, 12);
      KEL_FUZZ_CHECK(year.has_value());
      KEL_FUZZ_CHECK(kel::fuzz::year_of(*parsed) == *year);
    }
  }
  return 0;
}
