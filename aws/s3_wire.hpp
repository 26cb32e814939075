// The S3 wire forms as pure functions: XML answers read into the client's records, the
// CompleteMultipartUpload document, object heads read from answer headers, and object
// attributes written as request headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "aws/http.hpp"
#include "aws/s3_types.hpp"
#include "platform/error.hpp"

namespace kel::aws::s3 {

// Each answer is read by its member elements under a root of any name (<Error> aside).
//
// A ListObjectsV2 answer asked for with encoding-type=url: keys, prefixes and the token
// stand decoded in the result.
Result<ListObjectsV2Result> parse_list_objects_v2(std::string_view body);
// A CopyObject or UploadPartCopy answer (<CopyObjectResult>, <CopyPartResult>).
Result<CopyResult> parse_copy_result(std::string_view body);
Result<CreateMultipartUploadResult> parse_create_multipart_upload(std::string_view body);
Result<CompleteMultipartUploadResult> parse_complete_multipart_upload(std::string_view body);

std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts);
std::string create_bucket_body(std::string_view location_constraint);

ObjectHead parse_object_head(const http::Headers& headers);
void add_attribute_headers(const ObjectAttributes& attributes, http::Headers& headers);

}  // namespace kel::aws::s3
