// Server-side copies within the bucket: one CopyObject up to 5 MiB, above it a multipart upload
// whose parts are copied with UploadPartCopy one after another. The same multipart procedure
// serves the copies from another bucket; only the copy source differs. Every request names the
// version of the source that the first HeadObject found, so a copy is of that version or fails.
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "aws/time_format.hpp"
#include "operations/commit_observer.hpp"
#include "operations/s3.hpp"

namespace kel {

aws::s3::ObjectAttributes s3_rules::copied_attributes(const aws::s3::ObjectHead& source) {
  aws::s3::ObjectAttributes a;
  a.content_type = source.content_type;
  a.cache_control = source.cache_control;
  a.content_disposition = source.content_disposition;
  a.content_encoding = source.content_encoding;
  a.content_language = source.content_language;
  // An Expires that is no HTTP date cannot be sent again as one.
  if (source.expires) a.expires = aws::parse_http_date(*source.expires);
  if (!source.metadata.empty()) a.metadata = source.metadata;
  return a;
}

ObjectVersion s3_rules::version_of(const aws::s3::ObjectHead& head) {
  ObjectVersion version{head.etag, head.content_length.value_or(0)};
  if (head.last_modified) {
    version.last_modified = std::chrono::floor<std::chrono::seconds>(*head.last_modified);
  }
  return version;
}

Error s3_rules::source_changed() {
  return Error(std::string(kSourceChangedText));
}

Error s3_rules::source_changed(Error cause) {
  return Error::context(std::string(kSourceChangedText), std::move(cause));
}

bool s3_rules::is_source_changed(const Error& error) {
  return error.message() == kSourceChangedText;
}

Result<ObjectVersion> S3Manager::copy_object(const std::string& source_key,
                                             const std::string& dest_key,
                                             std::stop_token stop) const {
  return copy_object_version(source_key, dest_key, nullptr, stop);
}

Result<void> S3Manager::copy_object_with_progress(const std::string& source_key,
                                                  const std::string& dest_key,
                                                  ProgressCallback progress,
                                                  std::stop_token stop) const {
  Result<ObjectVersion> copied =
      copy_object_version(source_key, dest_key, std::move(progress), stop);
  if (!copied) return fail(std::move(copied.error()));
  return {};
}

Result<ObjectVersion> S3Manager::copy_object_version(const std::string& source_key,
                                                     const std::string& dest_key,
                                                     ProgressCallback progress,
                                                     std::stop_token stop) const {
  // One HeadObject gives the size that chooses the form, the version every request names and
  // what a multipart copy must carry over.
  Result<aws::s3::ObjectHead> head = client->head_object({bucket, source_key}, stop);
  if (!head) return fail(Error::context("Failed to get object metadata", std::move(head.error())));
  const ObjectVersion source = s3_rules::version_of(*head);
  report_progress(progress, 0);
  Result<void> copied =
      source.size > static_cast<std::int64_t>(s3_rules::kSingleRequestLimit)
          ? multipart_copy(source_key, dest_key, source, s3_rules::copied_attributes(*head),
                           std::move(progress), stop)
          : copy_object_single(source_key, dest_key, source, std::move(progress), stop);
  if (!copied) return fail(std::move(copied.error()));
  return source;
}

Result<void> S3Manager::copy_object_single(const std::string& source_key,
                                           const std::string& dest_key, const ObjectVersion& source,
                                           ProgressCallback progress, std::stop_token stop) const {
  aws::s3::CopyObjectRequest request;
  request.bucket = bucket;
  request.key = dest_key;
  request.copy_source = aws::copy_source(bucket, source_key);
  request.copy_source_if_match = source.etag;
  Result<aws::s3::CopyResult> copied = client->copy_object(request, stop);
  if (!copied) {
    Error failure = source.etag && s3_rules::refused_condition(copied.error())
                        ? s3_rules::source_changed(std::move(copied.error()))
                        : Error::context("Failed to copy object", std::move(copied.error()));
    return fail(after_failed_copy(bucket, source_key, source, std::move(failure), stop));
  }
  report_progress(progress, static_cast<std::uint64_t>(source.size));
  return {};
}

Result<void> S3Manager::multipart_copy(const std::string& source_key, const std::string& dest_key,
                                       const ObjectVersion& source,
                                       const aws::s3::ObjectAttributes& attributes,
                                       ProgressCallback progress, std::stop_token stop) const {
  return multipart_copy_from_source(bucket, source_key, source, dest_key, attributes, progress,
                                    stop);
}

Result<void> S3Manager::multipart_copy_from_source(
    const std::string& source_bucket, const std::string& source_key, const ObjectVersion& source,
    const std::string& dest_key, const aws::s3::ObjectAttributes& attributes,
    const ProgressCallback& progress, std::stop_token stop) const {
  // Parts copy bytes only: the object's headers and metadata come with the upload's creation.
  Result<aws::s3::CreateMultipartUploadResult> created =
      client->create_multipart_upload({bucket, dest_key, attributes}, stop);
  if (!created) {
    return fail(Error::context("Failed to create multipart upload", std::move(created.error())));
  }
  if (!created->upload_id) return fail("Missing upload ID");
  CreatedUpload upload(*this, dest_key, *created->upload_id);

  // In unsigned arithmetic throughout: a size near 2^63 from a server must not overflow.
  const std::int64_t size = source.size;
  const auto total = static_cast<std::uint64_t>(size);
  const std::uint64_t part_size = s3_rules::part_size_for(total, s3_rules::kCopyPartSize);
  const std::uint64_t part_count = s3_rules::part_count(total, part_size);
  const std::string copy_source = aws::copy_source(source_bucket, source_key);
  std::vector<aws::s3::CompletedPart> parts;
  int part_number = 1;
  for (std::uint64_t i = 0; i < part_count; ++i, ++part_number) {
    const s3_rules::PartRange range = s3_rules::part_range(total, part_size, i);
    Result<aws::s3::CopyResult> copied = std::unexpected(aws::cancelled_error());
    if (!stop.stop_requested()) {
      aws::s3::UploadPartCopyRequest request;
      request.bucket = bucket;
      request.key = dest_key;
      request.upload_id = upload.id();
      request.part_number = part_number;
      request.copy_source = copy_source;
      request.copy_source_range = aws::range_value(static_cast<std::int64_t>(range.first),
                                                   static_cast<std::int64_t>(range.last));
      request.copy_source_if_match = source.etag;
      copied = client->upload_part_copy(request, stop);
    }
    if (copied && (!copied->etag || copied->etag->empty())) {
      // Completing without this part's ETag would build the object without its range.
      copied = std::unexpected(
          aws::client_error(aws::ErrorKind::Response, "UploadPartCopy answer without an ETag"));
    }
    if (!copied) {
      // The upload is aborted on the way out, whatever the look below finds.
      Error failure =
          source.etag && s3_rules::refused_condition(copied.error())
              ? s3_rules::source_changed(std::move(copied.error()))
              : s3_rules::short_error("Failed to copy part " + std::to_string(part_number),
                                      copied.error());
      return fail(after_failed_copy(source_bucket, source_key, source, std::move(failure), stop));
    }
    parts.push_back({part_number, *copied->etag});
    report_progress(progress,
                    s3_rules::copy_progress(static_cast<std::int64_t>(range.last + 1), size));
  }

  // A server may copy parts without checking their condition: the parts are of one version
  // only if the source is still the one the copy began with once they are all copied.
  if (Result<void> same = source_unchanged(source_bucket, source_key, source, stop); !same) {
    return same;
  }
  // Completing is what makes the object: a stop asked by now aborts the upload instead.
  observe_commit(CommitPoint::BeforeComplete, stop);
  if (stop.stop_requested()) return fail(aws::cancelled_error());
  Result<aws::s3::CompleteMultipartUploadResult> completed =
      client->complete_multipart_upload({bucket, dest_key, upload.id(), std::move(parts)}, stop);
  if (!completed) {
    return fail(Error::context("Failed to complete multipart copy", std::move(completed.error())));
  }
  upload.completed();
  report_progress(progress, static_cast<std::uint64_t>(size));
  return {};
}

Result<void> S3Manager::source_unchanged(const std::string& source_bucket,
                                         const std::string& source_key, const ObjectVersion& source,
                                         std::stop_token stop) const {
  Result<std::optional<ObjectVersion>> now = version_in(source_bucket, source_key, stop);
  if (!now) return fail(std::move(now.error()));
  if (*now != source) return fail(s3_rules::source_changed());
  return {};
}

Error S3Manager::after_failed_copy(const std::string& source_bucket, const std::string& source_key,
                                   const ObjectVersion& source, Error failure,
                                   std::stop_token stop) const {
  // A deleted source fails its copy as a missing key, a shortened one as a range past its end,
  // and any other answer may come of a change as well: only the source itself tells whether it
  // is still the version the copy began with. A refused condition has told it already.
  if (s3_rules::is_source_changed(failure)) return failure;
  if (failure.caused_by_stop() || stop.stop_requested()) return failure;
  Result<void> same = source_unchanged(source_bucket, source_key, source, stop);
  if (!same && s3_rules::is_source_changed(same.error())) {
    return s3_rules::source_changed(std::move(failure));
  }
  return failure;
}

}  // namespace kel
