// Copies into this connection's bucket from elsewhere: server-side from another bucket that
// this connection can read, or through this process from another connection (other
// credentials, region or endpoint). The latter holds a small object in memory and sends it in
// one PutObject; a larger one is streamed from the GetObject body into a multipart upload of
// fixed-size parts, one part in memory and one in flight, so memory does not grow with the
// object.
#include <algorithm>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "operations/commit_observer.hpp"
#include "operations/s3.hpp"

namespace kel {

Result<void> S3Manager::copy_from_bucket(const std::string& source_bucket,
                                         const std::string& source_key, const std::string& dest_key,
                                         ProgressCallback progress, std::stop_token stop) const {
  report_progress(progress, 0);
  // The size chooses the form; a lookup this connection may not make is no failure, and the
  // single copy is then made without a version to name.
  std::optional<ObjectVersion> source;
  aws::s3::ObjectAttributes attributes;
  if (Result<aws::s3::ObjectHead> head = client->head_object({source_bucket, source_key}, stop)) {
    source = s3_rules::version_of(*head);
    attributes = s3_rules::copied_attributes(*head);
    // The object may have been replaced since it was listed: the row shows what is copied.
    if (head->content_length && *head->content_length >= 0) {
      report_total(progress, static_cast<std::uint64_t>(*head->content_length));
    }
  }
  if (source && source->size > static_cast<std::int64_t>(s3_rules::kSingleRequestLimit)) {
    return multipart_copy_from_bucket(source_bucket, source_key, dest_key, *source, attributes,
                                      std::move(progress), stop);
  }
  return copy_from_bucket_single(source_bucket, source_key, dest_key, source, std::move(progress),
                                 stop);
}

Result<void> S3Manager::copy_from_bucket_single(const std::string& source_bucket,
                                                const std::string& source_key,
                                                const std::string& dest_key,
                                                const std::optional<ObjectVersion>& source,
                                                ProgressCallback progress,
                                                std::stop_token stop) const {
  aws::s3::CopyObjectRequest request;
  request.bucket = bucket;
  request.key = dest_key;
  request.copy_source = aws::copy_source(source_bucket, source_key);
  if (source) request.copy_source_if_match = source->etag;
  Result<aws::s3::CopyResult> copied = client->copy_object(request, stop);
  if (!copied) {
    // Without a version (its HeadObject was not answered) there is nothing to look at again;
    // one without an ETag still has its size and Last-Modified to compare.
    if (!source) {
      return fail(Error::context("Failed to copy from another bucket", std::move(copied.error())));
    }
    Error failure =
        source->etag && s3_rules::refused_condition(copied.error())
            ? s3_rules::source_changed(std::move(copied.error()))
            : Error::context("Failed to copy from another bucket", std::move(copied.error()));
    return fail(after_failed_copy(source_bucket, source_key, *source, std::move(failure), stop));
  }
  const std::int64_t size = source ? source->size : 0;
  report_progress(progress, size > 0 ? static_cast<std::uint64_t>(size) : 100);
  return {};
}

Result<void> S3Manager::multipart_copy_from_bucket(
    const std::string& source_bucket, const std::string& source_key, const std::string& dest_key,
    const ObjectVersion& source, const aws::s3::ObjectAttributes& attributes,
    ProgressCallback progress, std::stop_token stop) const {
  return multipart_copy_from_source(source_bucket, source_key, source, dest_key, attributes,
                                    progress, stop);
}

namespace {

// The destination side of a copy through this process: bytes come in as the source body
// delivers them and leave either as one PutObject at the end or, once there are more than
// 5 MiB, as parts of a multipart upload.
class StreamedUpload {
 public:
  StreamedUpload(const S3Manager& dest, const std::string& key, std::stop_token stop)
      : dest_(dest), key_(key), stop_(std::move(stop)) {}

  // A new answer of the source: what came before it is dropped. The client asks again only
  // while no byte of a body has come, so no part has been sent by then; the parts are dropped
  // all the same, so that none could be completed twice. A length beyond what S3 can hold is no
  // object's: it would size parts (and the buffer) without bound.
  Result<void> start(const aws::s3::ObjectHead& head) {
    buffer_.clear();
    parts_.clear();
    attributes_ = s3_rules::copied_attributes(head);
    const std::int64_t content_length = head.content_length.value_or(0);
    auto known = static_cast<std::uint64_t>(std::max<std::int64_t>(content_length, 0));
    if (known > s3_rules::kMaxObjectSize) {
      return fail(aws::client_error(aws::ErrorKind::Response,
                                    "the source's length is beyond what S3 can hold"));
    }
    part_size_ = s3_rules::part_size_for(known, s3_rules::kUploadPartSize);
    return {};
  }

  Result<void> add(std::span<const char> bytes) {
    while (!bytes.empty()) {
      std::size_t room = static_cast<std::size_t>(part_size_) - buffer_.size();
      std::size_t take = std::min(room, bytes.size());
      if (buffer_.size() + take > s3_rules::kSingleRequestLimit &&
          buffer_.capacity() < part_size_) {
        // Past the single-request size the buffer holds one part, and grows only with bytes
        // that came: the announced length picks the part size, not the memory taken up front.
        buffer_.reserve(static_cast<std::size_t>(std::min(
            part_size_,
            std::max<std::uint64_t>(s3_rules::kUploadPartSize, 2 * (buffer_.size() + take)))));
      }
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == part_size_) {
        if (Result<void> sent = send_part(); !sent) return sent;
      }
    }
    return {};
  }

  Result<void> finish() {
    if (!upload_ && buffer_.size() <= s3_rules::kSingleRequestLimit) {
      aws::s3::PutObjectRequest request;
      request.bucket = dest_.bucket;
      request.key = key_;
      request.body = aws::http::ByteView(buffer_);
      request.attributes = attributes_;
      Result<aws::s3::PutObjectResult> put = dest_.client->put_object(request, stop_);
      if (!put) return fail(put.error());
      return {};
    }
    if (!buffer_.empty()) {
      if (Result<void> sent = send_part(); !sent) return sent;
    }
    // Completing is what makes the object: a stop asked by now aborts the upload instead.
    observe_commit(CommitPoint::BeforeComplete, stop_);
    if (stop_.stop_requested()) return fail(aws::cancelled_error());
    Result<aws::s3::CompleteMultipartUploadResult> completed =
        dest_.client->complete_multipart_upload({dest_.bucket, key_, upload_->id(), parts_}, stop_);
    if (!completed) return fail(completed.error());
    upload_->completed();
    upload_.reset();
    return {};
  }

  // Gives up an upload that was created (it is given up as well when this goes out of scope).
  void abandon() { upload_.reset(); }

 private:
  Result<void> send_part() {
    if (!upload_) {
      Result<aws::s3::CreateMultipartUploadResult> created =
          dest_.client->create_multipart_upload({dest_.bucket, key_, attributes_}, stop_);
      if (!created) return fail(created.error());
      if (!created->upload_id) return fail("Missing upload ID");
      upload_.emplace(dest_, key_, *created->upload_id);
    }
    const int number = static_cast<int>(parts_.size()) + 1;
    aws::s3::UploadPartRequest request;
    request.bucket = dest_.bucket;
    request.key = key_;
    request.upload_id = upload_->id();
    request.part_number = number;
    request.body = aws::http::ByteView(buffer_);
    Result<aws::s3::UploadPartResult> sent = dest_.client->upload_part(request, stop_);
    if (!sent) return fail(sent.error());
    if (!sent->etag || sent->etag->empty()) {
      return fail(aws::client_error(aws::ErrorKind::Response, "UploadPart answer without an ETag"));
    }
    parts_.push_back({number, *sent->etag});
    buffer_.clear();
    return {};
  }

  const S3Manager& dest_;
  const std::string& key_;
  std::stop_token stop_;
  std::uint64_t part_size_ = s3_rules::kUploadPartSize;
  aws::s3::ObjectAttributes attributes_;
  std::vector<char> buffer_;
  std::optional<CreatedUpload> upload_;
  std::vector<aws::s3::CompletedPart> parts_;
};

}  // namespace

Result<void> S3Manager::copy_via_download(const S3Manager& source, const std::string& source_key,
                                          const std::string& dest_key, ProgressCallback progress,
                                          std::stop_token stop) const {
  report_progress(progress, 0);
  StreamedUpload upload(*this, dest_key, stop);
  // The version of the first answer; a retry's answer must be of the same one.
  std::optional<ObjectVersion> answered;
  std::uint64_t bytes_read = 0;
  std::optional<Error> upload_error;
  aws::s3::ObjectSink sink;
  sink.on_head = [&](const aws::s3::ObjectHead& head) -> Result<void> {
    const ObjectVersion version = s3_rules::version_of(head);
    if (answered && version != *answered) {
      return fail(s3_rules::source_changed());
    }
    answered = version;
    if (Result<void> whole = s3_rules::whole_answer(head); !whole) return whole;
    // The object may have been replaced since it was listed: the answer says what comes.
    if (head.content_length && *head.content_length >= 0) {
      report_total(progress, static_cast<std::uint64_t>(*head.content_length));
    }
    bytes_read = 0;
    return upload.start(head);
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (Result<void> added = upload.add(chunk); !added) {
      upload_error = added.error();
      return added;
    }
    bytes_read += chunk.size();
    report_progress(progress, bytes_read);
    return {};
  };
  Result<aws::s3::ObjectHead> got =
      source.client->get_object({source.bucket, source_key, std::nullopt}, sink, stop);
  if (!got) {
    upload.abandon();
    if (upload_error) {
      return fail(Error::context("Failed to upload to destination", std::move(*upload_error)));
    }
    if (answered) return fail(std::move(got.error()));
    return fail(Error::context("Failed to get source object", std::move(got.error())));
  }
  // Nothing is completed or put from a body that ended early.
  Result<std::uint64_t> whole =
      source.whole_answer_size(source_key, *got, bytes_read, s3_rules::kSourceChangedText,
                               "Failed to get source object", progress, stop);
  if (!whole) {
    upload.abandon();
    return fail(std::move(whole.error()));
  }
  if (Result<void> finished = upload.finish(); !finished) {
    upload.abandon();
    return fail(Error::context("Failed to upload to destination", std::move(finished.error())));
  }
  report_progress(progress, *whole);
  return {};
}

}  // namespace kel
