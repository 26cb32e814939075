// Uploading a regular local file: one PutObject up to 5 MiB, above it a multipart upload with
// one part in flight. While a part is sent, the next one is read into a second buffer and its
// MD5 worked out, so that neither the disk nor the digest holds the connection up; the service
// checks every part against that digest. A multipart upload that fails or is cancelled after
// it was created is aborted, so no parts are left behind on the service; so is one whose file
// changed while it was read, which fails before its last part is sent.
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <memory>

#include "aws/crypto.hpp"
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "operations/commit_observer.hpp"
#include "operations/s3.hpp"
#include "platform/source_file.hpp"

namespace kel {

namespace {

// Parts up to this size are read ahead into a second buffer; larger ones (files of more than
// about 640 GB) are read after the part before them has gone, in the one buffer.
constexpr std::size_t kReadAheadLimit = 64 * 1024 * 1024;

// One part read from the file: its length, and its MD5 for Content-MD5 (none where the crypto
// library has no MD5; the part's SHA-256 is then signed instead).
struct ReadPart {
  std::size_t size = 0;
  std::optional<std::string> md5;
};

Result<ReadPart> read_part(platform::SourceFile& file, char* buffer, std::size_t capacity) {
  Result<std::size_t> filled = file.read(buffer, capacity);
  if (!filled) return fail(std::move(filled.error()));
  ReadPart part{*filled, std::nullopt};
  if (part.size > 0) {
    if (std::optional<aws::Md5Digest> d = aws::md5(std::string_view(buffer, part.size))) {
      part.md5 = aws::to_base64(*d);
    }
  }
  return part;
}

Error part_failure(int part_number, const Error& error) {
  return s3_rules::short_error("Failed to upload part " + std::to_string(part_number), error);
}

}  // namespace

Result<void> S3Manager::upload_file(const std::string& local_path, const std::string& key,
                                    ProgressCallback progress, std::stop_token stop) const {
  struct stat st {};
  if (::stat(local_path.c_str(), &st) != 0) {
    return fail(Error::context("Failed to get file metadata", Error::from_errno(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    // The cause is part of the text: a queue entry shows only the outermost message.
    return fail(Error("Failed to get file metadata: not a regular file"));
  }
  // What the open finds is what is sent: the file may have been replaced since the stat above.
  platform::SourceFile file;
  if (Result<void> opened = file.open(local_path); !opened) return opened;
  report_total(progress, file.size());
  report_progress(progress, 0);
  if (file.size() <= s3_rules::kSingleRequestLimit) {
    return upload_small_file(file, key, std::move(progress), stop);
  }
  return upload_multipart(file, key, std::move(progress), stop);
}

Result<void> S3Manager::upload_small_file(platform::SourceFile& file, const std::string& key,
                                          ProgressCallback progress, std::stop_token stop) const {
  // The whole file is read, and found unchanged, before the one request is sent: a file that
  // changes meanwhile sends nothing.
  const std::uint64_t size = file.size();
  std::vector<char> buffer(static_cast<std::size_t>(size));
  Result<std::size_t> filled = file.read(buffer.data(), buffer.size());
  if (!filled) return fail(std::move(filled.error()));
  report_progress(progress, size / 2);

  aws::s3::PutObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  request.body = aws::http::ByteView(buffer);
  Result<aws::s3::PutObjectResult> put = client->put_object(request, stop);
  if (!put) return fail(s3_rules::short_error("Failed to upload object", put.error()));
  report_progress(progress, size);
  return {};
}

Result<void> S3Manager::upload_multipart(platform::SourceFile& file, const std::string& key,
                                         ProgressCallback progress, std::stop_token stop) const {
  const std::uint64_t size = file.size();
  Result<aws::s3::CreateMultipartUploadResult> created =
      client->create_multipart_upload({bucket, key, {}}, stop);
  if (!created) {
    return fail(Error::context("Failed to create multipart upload", std::move(created.error())));
  }
  if (!created->upload_id) return fail("Missing upload ID");
  // Declared before the buffers and the read ahead, so that it aborts only after they are done
  // with, on every way out but the completion.
  CreatedUpload upload(*this, key, *created->upload_id);

  const std::size_t part_size =
      static_cast<std::size_t>(s3_rules::part_size_for(size, s3_rules::kUploadPartSize));
  // Left uninitialised: every part is read into them before it is sent, and zero-filling them
  // first would be one more pass over each.
  const bool read_ahead = part_size <= kReadAheadLimit;
  std::unique_ptr<char[]> buffers[2] = {
      std::make_unique_for_overwrite<char[]>(part_size),
      read_ahead ? std::make_unique_for_overwrite<char[]>(part_size) : nullptr};
  auto read_into = [&](int slot) {
    char* buffer = buffers[read_ahead ? slot : 0].get();
    // Without read-ahead the read is deferred until the part before has gone; so is it when no
    // thread can be had for it just now.
    return std::async(
        read_ahead ? std::launch::async | std::launch::deferred : std::launch::deferred,
        [&file, buffer, part_size] { return read_part(file, buffer, part_size); });
  };
  std::vector<aws::s3::CompletedPart> parts;
  std::uint64_t uploaded = 0;
  std::future<Result<ReadPart>> next = read_into(0);
  for (int part_number = 1;; ++part_number) {
    Result<ReadPart> read = next.get();
    if (!read) return fail(std::move(read.error()));
    if (read->size == 0) break;
    if (stop.stop_requested()) return fail(part_failure(part_number, aws::cancelled_error()));
    const char* body = buffers[read_ahead ? (part_number - 1) % 2 : 0].get();
    next = read_into(part_number % 2);
    aws::s3::UploadPartRequest request;
    request.bucket = bucket;
    request.key = key;
    request.upload_id = upload.id();
    request.part_number = part_number;
    request.body = aws::http::ByteView(body, read->size);
    request.content_md5 = std::move(read->md5);
    Result<aws::s3::UploadPartResult> sent = client->upload_part(request, stop);
    if (sent && (!sent->etag || sent->etag->empty())) {
      // Completing without this part's ETag would leave a hole in the object.
      sent = std::unexpected(
          aws::client_error(aws::ErrorKind::Response, "UploadPart answer without an ETag"));
    }
    if (!sent) return fail(part_failure(part_number, sent.error()));
    parts.push_back({part_number, *sent->etag});
    uploaded += read->size;
    report_progress(progress, uploaded);
  }

  // Completing is what makes the object: a stop asked by now aborts the upload instead.
  observe_commit(CommitPoint::BeforeComplete, stop);
  if (stop.stop_requested()) return fail(aws::cancelled_error());
  Result<aws::s3::CompleteMultipartUploadResult> completed =
      client->complete_multipart_upload({bucket, key, upload.id(), std::move(parts)}, stop);
  if (!completed) {
    return fail(
        Error::context("Failed to complete multipart upload", std::move(completed.error())));
  }
  upload.completed();
  report_progress(progress, size);
  return {};
}

}  // namespace kel
