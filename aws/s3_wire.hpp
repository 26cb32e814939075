// The S3 wire forms as pure functions: XML answers read into the client's records, the
// CompleteMultipartUpload document, object heads read from answer headers, and object
// attributes written as request headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/http.hpp"
#include "aws/s3_types.hpp"
#include "platform/error.hpp"

namespace kel::aws::s3 {

// Each answer is read by its member elements under a root of any name (<Error> aside). A
// successful status alone proves nothing: an answer counts only when it holds the result it
// stands for, so an empty body or a document of another shape is a response error.
//
// A ListObjectsV2 answer asked for with encoding-type=url: keys, prefixes and the token
// stand decoded in the result. Its root must hold one of the listing's own elements (Name,
// Prefix, KeyCount, MaxKeys, IsTruncated, Contents, CommonPrefixes), which every server sends:
// anything else would read as an empty folder.
Result<ListObjectsV2Result> parse_list_objects_v2(std::string_view body);
// A CopyObject or UploadPartCopy answer (<CopyObjectResult>, <CopyPartResult>): it must hold
// an ETag element, else no copy is known to have been made.
Result<CopyResult> parse_copy_result(std::string_view body);
Result<CreateMultipartUploadResult> parse_create_multipart_upload(std::string_view body);
// It must hold an ETag element, which may be empty (Ceph's is).
Result<CompleteMultipartUploadResult> parse_complete_multipart_upload(std::string_view body);

// A Content-Range as "bytes first-last/total", the total a number or "*" (none); anything else
// is none.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total{};
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view text);

// How many body bytes the answer to a GET of `asked` may carry. A 206 must name the asked range
// in its Content-Range (ending before the asked end only where the object ends) and a
// Content-Length, when it has one, that matches it. A 200 comes from a server that ignored the
// Range and sends the whole object from byte 0: it holds the range only when the range starts at
// 0 and the whole body fits in it, so its Content-Length must fit, and without one the body is
// limited to the range's length as it is read. Anything else is a response error.
Result<std::uint64_t> ranged_answer_length(int status, const http::Headers& headers,
                                           ByteRange asked);

std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts);
std::string create_bucket_body(std::string_view location_constraint);

ObjectHead parse_object_head(const http::Headers& headers);
void add_attribute_headers(const ObjectAttributes& attributes, http::Headers& headers);

}  // namespace kel::aws::s3
