// The XML answers of S3, every body through every reader: ListObjectsV2, the copy results,
// CreateMultipartUpload, CompleteMultipartUpload and the <Error> document. An error's code and
// message must come back out of the client error built from them unchanged.
#include <string>

#include "aws/errors.hpp"
#include "aws/s3_wire.hpp"
#include "aws/xml.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace kel::aws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = kel::fuzz::as_text(data, size);

  if (auto page = s3::parse_list_objects_v2(body)) {
    // Sizes are never negative: callers range, allocate and count progress by them.
    for (const s3::ListedObject& object : page->contents) {
      if (object.size) KEL_FUZZ_CHECK(*object.size >= 0);
    }
  }
  (void)s3::parse_copy_result(body);
  (void)s3::parse_create_multipart_upload(body);
  (void)s3::parse_complete_multipart_upload(body);

  if (auto error = xml::parse_error_body(body)) {
    for (int status : {403, 404, 500, 503}) {
      kel::Error e = service_error(status, error->code, error->message);
      auto details = error_details(e);
      KEL_FUZZ_CHECK(details.has_value());
      KEL_FUZZ_CHECK(details->http_status == status);
      KEL_FUZZ_CHECK(details->code == error->code);
      KEL_FUZZ_CHECK(details->message == error->message);
      (void)describe_error(e);
    }
  }
  return 0;
}
