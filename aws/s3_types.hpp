// The requests and answers of the S3 client. Optional fields left unset are not sent, so the
// service's defaults apply; optional answer fields are unset when the answer lacks them.
// Every member has an initialiser, so designated initialisers may leave any of them out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "aws/http.hpp"
#include "aws/time_format.hpp"

namespace kel::aws::s3 {

// User metadata by name, without the "x-amz-meta-" prefix.
using Metadata = std::map<std::string, std::string>;

// An upload body: bytes held by the caller (never copied, replayable for retries) or a
// reader (retried only when it can rewind).
using UploadBody = std::variant<http::ByteView, http::BodyReader>;

// System metadata shared by the requests that create objects.
struct ObjectAttributes {
  std::optional<std::string> content_type{};
  std::optional<std::string> cache_control{};
  std::optional<std::string> content_disposition{};
  std::optional<std::string> content_encoding{};
  std::optional<std::string> content_language{};
  std::optional<TimePoint> expires{};  // sent as an HTTP date
  std::optional<std::string> website_redirect_location{};
  std::optional<std::string> storage_class{};           // "STANDARD", "STANDARD_IA", ...
  std::optional<std::string> server_side_encryption{};  // "AES256", "aws:kms"
  std::optional<std::string> sse_kms_key_id{};
  std::optional<Metadata> metadata{};  // sent as x-amz-meta-* headers
};

// ---- ListObjectsV2

struct ListObjectsV2Request {
  std::string bucket{};
  std::optional<std::string> prefix{};  // an empty prefix is sent as such
  std::optional<std::string> delimiter{};
  std::optional<std::string> continuation_token{};
  std::optional<int> max_keys{};
  std::optional<std::string> start_after{};
};

struct ListedObject {
  std::string key{};
  std::optional<std::int64_t> size{};
  std::optional<TimePoint> last_modified{};  // to the millisecond
  std::optional<std::string> etag{};
  std::optional<std::string> storage_class{};
};

struct ListObjectsV2Result {
  std::vector<ListedObject> contents{};
  std::vector<std::string> common_prefixes{};
  std::optional<bool> is_truncated{};
  std::optional<std::string> next_continuation_token{};
  std::optional<int> key_count{};
};

// ---- HeadObject and GetObject

struct HeadObjectRequest {
  std::string bucket{};
  std::string key{};
  // Answered only while the object has this ETag (sent as given as If-Match); else 412.
  std::optional<std::string> if_match{};
};

// What HeadObject and GetObject answer about an object, from the answer's headers.
struct ObjectHead {
  // The HTTP status of the answer: 200, or for a GetObject 206 when it carries part of the
  // object (0 where no answer was read).
  int status = 0;
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> content_range{};  // "bytes first-last/total", on a part
  std::optional<TimePoint> last_modified{};
  std::optional<std::string> etag{};  // exactly as received, quotes included
  std::optional<std::string> content_type{};
  std::optional<std::string> cache_control{};
  std::optional<std::string> content_disposition{};
  std::optional<std::string> content_encoding{};
  std::optional<std::string> content_language{};
  std::optional<std::string> expires{};  // the raw header text
  std::optional<std::string> website_redirect_location{};
  std::optional<std::string> storage_class{};
  std::optional<std::string> server_side_encryption{};
  std::optional<std::string> sse_kms_key_id{};
  std::optional<std::string> version_id{};
  Metadata metadata{};  // names in lower case, as the service gives them
};

// The bytes `first` to `last` of an object, both included; sent as "bytes=first-last".
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

struct GetObjectRequest {
  std::string bucket{};
  std::string key{};
  // A ranged GET keeps at most the range's bytes: an answer that does not hold the range (see
  // ranged_answer_length) fails as a response error before or while its body is read.
  std::optional<ByteRange> range{};
  // Answered only while the object has this ETag (sent as given as If-Match); else 412.
  std::optional<std::string> if_match{};
};

// Where a GetObject body goes. on_head runs once the answer is known to succeed (for a range:
// to hold it), before the first chunk (also for an empty body); on_chunk gets the body in order,
// in chunks of the transport's size. An error from either ends the download and is returned
// unchanged.
struct ObjectSink {
  std::function<Result<void>(const ObjectHead&)> on_head{};
  std::function<Result<void>(std::span<const char>)> on_chunk{};
};

struct GetObjectBytes {
  ObjectHead head{};
  std::vector<std::uint8_t> body{};
};

// ---- PutObject, DeleteObject, CopyObject

struct PutObjectRequest {
  std::string bucket{};
  std::string key{};
  UploadBody body{};
  ObjectAttributes attributes{};
};

struct PutObjectResult {
  std::optional<std::string> etag{};
  std::optional<std::string> version_id{};
};

struct DeleteObjectRequest {
  std::string bucket{};
  std::string key{};
  // Deleted only while the object has this ETag (sent as given as If-Match); else 412. A server
  // that does not check the condition deletes whatever the key holds.
  std::optional<std::string> if_match{};
};

struct CopyObjectRequest {
  std::string bucket{};  // destination
  std::string key{};
  std::string copy_source{};                        // copy_source(bucket, key): encoded text
  std::optional<std::string> metadata_directive{};  // "COPY" or "REPLACE"
  ObjectAttributes attributes{};                    // applies with "REPLACE"
  // Copy only while the source has this ETag (sent as given, quotes included); else 412. Sent
  // under the documented header name and under the older one Ceph's gateway reads.
  std::optional<std::string> copy_source_if_match{};
};

// The result of CopyObject and UploadPartCopy.
struct CopyResult {
  std::optional<std::string> etag{};
  std::optional<TimePoint> last_modified{};
};

// ---- Multipart uploads

struct CreateMultipartUploadRequest {
  std::string bucket{};
  std::string key{};
  ObjectAttributes attributes{};
};

struct CreateMultipartUploadResult {
  std::optional<std::string> upload_id{};
};

struct UploadPartRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 1;
  UploadBody body{};
  // The body's MD5 in base64, sent as Content-MD5: the service refuses a part whose bytes do
  // not match it.
  std::optional<std::string> content_md5{};
};

struct UploadPartResult {
  std::optional<std::string> etag{};
};

struct UploadPartCopyRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 1;
  std::string copy_source{};
  std::optional<std::string> copy_source_range{};  // "bytes=a-b"
  // As CopyObjectRequest::copy_source_if_match; some servers (Ceph's gateway) do not check it on
  // a part copy.
  std::optional<std::string> copy_source_if_match{};
};

struct CompletedPart {
  int part_number = 0;
  std::string etag{};
};

struct CompleteMultipartUploadRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  std::vector<CompletedPart> parts{};
};

struct CompleteMultipartUploadResult {
  std::optional<std::string> etag{};  // may be empty: some servers answer <ETag></ETag>
  std::optional<std::string> location{};
  std::optional<std::string> version_id{};
};

struct AbortMultipartUploadRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
};

// ---- Buckets

struct CreateBucketRequest {
  std::string bucket{};
  // Sent as LocationConstraint when set and not "us-east-1".
  std::optional<std::string> location_constraint{};
};

}  // namespace kel::aws::s3
