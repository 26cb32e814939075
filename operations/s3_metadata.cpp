// Reading an object's metadata and replacing it by copying the object onto itself.
#include "aws/encoding.hpp"
#include "aws/s3_client.hpp"
#include "aws/service.hpp"
#include "aws/time_format.hpp"
#include "operations/s3.hpp"

namespace kel {

namespace {

// An absent text sends no header, so only a present one must be a valid header value.
bool sendable(const std::optional<std::string>& value) {
  return !value || aws::valid_header_value(*value);
}

// Every text goes out as a header; one that cannot would be refused by the client, but only
// after the caller could no longer tell which entry was at fault.
bool sendable(const ObjectMetadata& m) {
  for (const auto* field :
       {&m.content_type, &m.cache_control, &m.content_disposition, &m.content_encoding,
        &m.content_language, &m.expires, &m.website_redirect_location, &m.storage_class,
        &m.server_side_encryption, &m.sse_kms_key_id}) {
    if (!sendable(*field)) return false;
  }
  for (const auto& [name, value] : m.user) {
    // Each user entry becomes an x-amz-meta- header, so its name must make a valid header name and
    // not be empty, and its value must be a valid header value.
    if (!aws::valid_header_name("x-amz-meta-" + name) || name.empty() ||
        !aws::valid_header_value(value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<ObjectMetadata> S3Manager::head_object_metadata(const std::string& key,
                                                       std::stop_token stop) const {
  // The ETag is kept with the rest so that a later replace_object_metadata can make its copy
  // conditional on the version read here.
  Result<aws::s3::ObjectHead> head = client->head_object({bucket, key}, stop);
  if (!head) return fail(Error::context("Failed to get object metadata", std::move(head.error())));
  // The fields are moved out of the head, which is not used afterwards; user metadata comes from
  // the head's metadata map.
  return ObjectMetadata{.content_type = std::move(head->content_type),
                        .cache_control = std::move(head->cache_control),
                        .content_disposition = std::move(head->content_disposition),
                        .content_encoding = std::move(head->content_encoding),
                        .content_language = std::move(head->content_language),
                        .expires = std::move(head->expires),
                        .website_redirect_location = std::move(head->website_redirect_location),
                        .user = std::move(head->metadata),
                        .storage_class = std::move(head->storage_class),
                        .server_side_encryption = std::move(head->server_side_encryption),
                        .sse_kms_key_id = std::move(head->sse_kms_key_id),
                        .etag = std::move(head->etag)};
}

Result<void> S3Manager::replace_object_metadata(const std::string& key,
                                                const ObjectMetadata& metadata,
                                                std::stop_token stop) const {
  // Every check runs before any request is made, so invalid input leaves the object untouched.
  if (!sendable(metadata)) return fail("invalid metadata name or value");
  // Under REPLACE an Expires left out is an Expires erased, so a malformed one stops the save.
  std::optional<aws::TimePoint> expires;
  if (metadata.expires) {
    // Expires travels as a parsed time point, so the text must be an HTTP date.
    expires = aws::parse_http_date(*metadata.expires);
    if (!expires) return fail("invalid Expires date");
  }
  aws::s3::CopyObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  // The object is copied onto itself, with the same bucket and key as source and destination;
  // REPLACE makes the attributes below take the place of the stored ones.
  request.copy_source = aws::copy_source(bucket, key);
  request.metadata_directive = "REPLACE";
  // With an ETag, the copy runs only if the source still has it, so metadata read from an older
  // version is not written over a newer object; without an ETag the copy is unconditional.
  request.copy_source_if_match = metadata.etag;
  // The whole set is sent: every entry of metadata, including storage class and encryption
  // settings, goes into the copy's attributes.
  request.attributes =
      aws::s3::ObjectAttributes{.content_type = metadata.content_type,
                                .cache_control = metadata.cache_control,
                                .content_disposition = metadata.content_disposition,
                                .content_encoding = metadata.content_encoding,
                                .content_language = metadata.content_language,
                                .expires = expires,
                                .website_redirect_location = metadata.website_redirect_location,
                                .storage_class = metadata.storage_class,
                                .server_side_encryption = metadata.server_side_encryption,
                                .sse_kms_key_id = metadata.sse_kms_key_id,
                                .metadata = metadata.user};
  Result<aws::s3::CopyResult> copied = client->copy_object(request, stop);
  if (!copied) {
    // Any failure, including a refused ETag condition, comes back under this one context message.
    return fail(Error::context("Failed to update object metadata", std::move(copied.error())));
  }
  return {};
}

}  // namespace kel
