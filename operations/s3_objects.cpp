// The one-request operations on a single key: its size and version, its deletion and folder
// markers.
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "operations/s3.hpp"

namespace kel {

// Sends one head request and returns its Content-Length, or 0 when the answer carries none. Unlike
// version_in, a missing key is reported as a failure here, wrapped under the metadata context.
Result<std::int64_t> S3Manager::get_object_size(const std::string& key,
                                                std::stop_token stop) const {
  Result<aws::s3::ObjectHead> head = client->head_object({bucket, key}, stop);
  if (!head) return fail(Error::context("Failed to get object metadata", std::move(head.error())));
  return head->content_length.value_or(0);
}

Result<std::optional<ObjectVersion>> S3Manager::get_object_version(const std::string& key,
                                                                   std::stop_token stop) const {
  // Looks up the key in this manager's own bucket; version_in does the work.
  return version_in(bucket, key, stop);
}

// Takes the bucket as a parameter, so it can look up an object outside this manager's bucket. A
// 404 answer means the key is absent and gives an empty optional, not an error. Any other failure
// is wrapped, and a present object's version comes from s3_rules::version_of on the head answer.
Result<std::optional<ObjectVersion>> S3Manager::version_in(const std::string& in_bucket,
                                                           const std::string& key,
                                                           std::stop_token stop) const {
  Result<aws::s3::ObjectHead> head = client->head_object({in_bucket, key}, stop);
  if (!head) {
    if (s3_rules::missing_key(head.error())) return std::optional<ObjectVersion>();
    return fail(Error::context("Failed to get object metadata", std::move(head.error())));
  }
  return s3_rules::version_of(*head);
}

Result<void> S3Manager::delete_object(const std::string& key, std::stop_token stop) const {
  // Deletes without an ETag condition.
  return delete_object(key, std::nullopt, stop);
}

Result<void> S3Manager::delete_object(const std::string& key,
                                      const std::optional<std::string>& etag,
                                      std::stop_token stop) const {
  // The ETag, when given, goes into the delete request as it is.
  Result<void> done = client->delete_object({bucket, key, etag}, stop);
  if (!done) return fail(Error::context("Failed to delete object", std::move(done.error())));
  return {};
}

// Makes the marker as an object with an empty body under the key exactly as given; no slash is
// added here.
Result<void> S3Manager::create_folder(const std::string& key, std::stop_token stop) const {
  aws::s3::PutObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  request.body = aws::http::ByteView();
  Result<aws::s3::PutObjectResult> put = client->put_object(request, stop);
  if (!put) return fail(Error::context("Failed to create folder", std::move(put.error())));
  return {};
}

}  // namespace kel
