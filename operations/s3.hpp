// The connection to one bucket and every S3 operation kel performs on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "models/entry.hpp"
#include "operations/progress.hpp"
#include "platform/error.hpp"
#include "runtime/program_stop.hpp"

namespace kel {

namespace platform {
class SourceFile;
}  // namespace platform

namespace aws::s3 {
class S3Client;
struct ObjectHead;
struct ObjectAttributes;
}  // namespace aws::s3

// Which version of an object a HeadObject (or a GET's answer) found: its ETag exactly as given,
// its size and its Last-Modified, in whole seconds as the HTTP date gives it, so that a HeadObject
// and a GET of one version agree. An overwrite with the same bytes keeps the ETag and the size but
// moves Last-Modified: it is another version. A value the answer did not give is none, and equals
// only none. A copy copies one version; a rename deletes only that one.
struct ObjectVersion {
  std::optional<std::string> etag{};
  std::int64_t size = 0;
  std::optional<std::chrono::sys_seconds> last_modified{};
  bool operator==(const ObjectVersion&) const = default;
};

// The fixed numbers and small rules of the transfers, kept apart so they can be checked alone.
namespace s3_rules {

// Up to this size a file goes in one PutObject and an object is copied with one CopyObject.
inline constexpr std::uint64_t kSingleRequestLimit = 5'242'880;
// Parts of uploads and of copies streamed between connections.
inline constexpr std::uint64_t kUploadPartSize = 10'485'760;
// Parts of server-side copies.
inline constexpr std::uint64_t kCopyPartSize = 52'428'800;
// S3 accepts no more parts than this in one multipart upload.
inline constexpr std::uint64_t kMaxParts = 10'000;
// The largest object S3 stores (5 TiB).
inline constexpr std::uint64_t kMaxObjectSize = 5'497'558'138'880;
// Aborting a multipart upload, its tries and the waits between them, ends after this long in
// all.
inline constexpr std::chrono::seconds kAbortLimit{10};

// "kel-chain-<position>-<unix seconds>".
std::string role_session_name(std::size_t position, std::int64_t unix_seconds);

// `base`, or, when `size` would need more than kMaxParts parts of it, ceil(size / kMaxParts)
// rounded up to a whole MiB.
std::uint64_t part_size_for(std::uint64_t size, std::uint64_t base);

// The parts of `size` bytes cut into parts of `part_size` (not 0): how many there are, and the
// inclusive byte range of the part at `index` (from 0, below that count). Exact for every size
// a server can announce, up to 2^64 - 1.
struct PartRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const PartRange&) const = default;
};
std::uint64_t part_count(std::uint64_t size, std::uint64_t part_size);
PartRange part_range(std::uint64_t size, std::uint64_t part_size, std::uint64_t index);

// What a server-side copy reports once `done` of `size` bytes are copied: 95 % of `done`,
// never above 95 % of `size`, computed in floating point and truncated.
std::uint64_t copy_progress(std::int64_t done, std::int64_t size);

// The short kind of an S3 or STS client error ("service error", "dispatch failure", ...); the
// error's own message when it is no client error.
std::string short_kind(const Error& error);
// "<what>: <short kind of error>" as one error without causes, which is still the stop's
// (Error::caused_by_stop) when the stop caused `error`.
Error short_error(const std::string& what, const Error& error);

// What a copy that writes a new object (a multipart copy, a copy through this process) sends so
// that the object keeps what a single CopyObject keeps: the content headers, Expires and the
// user metadata of the source's answer.
aws::s3::ObjectAttributes copied_attributes(const aws::s3::ObjectHead& source);

// Whether the service refused the request's condition on an ETag (412 Precondition Failed),
// and whether it answered that there is no such key (404).
bool refused_condition(const Error& error);
bool missing_key(const Error& error);

// Whether the answer `head` to a GetObject sent without Range says it holds the whole object:
// only a 200 whose Content-Range, where it has one, names exactly the bytes it carries,
// "bytes 0-<n - 1>/<n>" with n its Content-Length where it has one. Anything else fails with
// what came against the whole: "Received bytes <first>-<last> of an object of <size> bytes" for
// another range, "Received <length> bytes of an object of <size> bytes" for another length, and
// "Received a <status> answer with Content-Range '<text>' for the whole object" (or "without
// Content-Range") for the rest, such as a 206 that names every byte.
Result<void> whole_answer(const aws::s3::ObjectHead& head);

// The failure of a copy whose source is no longer the version its first HeadObject found: a
// refused condition (412), another version before the multipart copy is completed, a source
// gone or changed when looked at after a failed copy request, or another answer of the source
// in a copy through this process.
inline constexpr std::string_view kSourceChangedText = "Source changed during the copy";
// What a rename says when it deleted nothing after its copy because the source was overwritten
// (found at another version, or its conditional delete refused), and when the source was gone.
inline constexpr std::string_view kRenameSourceChangedText =
    "Source changed during the rename: it was not deleted, both keys are kept";
inline constexpr std::string_view kRenameSourceDeletedText =
    "Source deleted during the rename: only the copy is left";
ObjectVersion version_of(const aws::s3::ObjectHead& head);
// kSourceChangedText, alone or over the error that showed it.
Error source_changed();
Error source_changed(Error cause);
// Whether `error` is that failure (its own message, not a cause's).
bool is_source_changed(const Error& error);
// The failure of a read made on the condition of an earlier answer's ETag that the service
// refused.
inline constexpr std::string_view kObjectChangedText = "Object changed since it was opened";

// Whether the part of a key below a listed prefix may become a local path below a chosen
// folder: not empty, not absolute, and every "/"-separated component neither empty, "." nor
// "..", with no NUL and no backslash anywhere.
bool safe_relative_key(std::string_view relative);

// The server a bucket name is looked up on: an endpoint URL in one spelling (scheme, lower-case
// host, a port only when not the scheme's own, the base path), or AWS itself when there is none,
// whatever the region (bucket names are global within an AWS partition).
std::string endpoint_identity(const std::optional<std::string>& endpoint_url,
                              std::string_view region);

}  // namespace s3_rules

struct S3ObjectInfo {
  std::string key;  // a folder's full common prefix ends in "/"
  std::int64_t size = 0;
  std::optional<UtcDateTime> last_modified;
  bool is_folder = false;
  bool operator==(const S3ObjectInfo&) const = default;
};

// The metadata of one object as HeadObject answers it and a metadata replace writes it back.
// Every member has an initialiser, so designated initialisers may leave any of them out.
struct ObjectMetadata {
  std::optional<std::string> content_type{};
  std::optional<std::string> cache_control{};
  std::optional<std::string> content_disposition{};
  std::optional<std::string> content_encoding{};
  std::optional<std::string> content_language{};
  std::optional<std::string> expires{};  // the header's text, an HTTP date when well formed
  std::optional<std::string> website_redirect_location{};
  std::map<std::string, std::string> user{};  // names without "x-amz-meta-"
  // Not metadata, but a replace that left them out would change them: the copy of the object
  // onto itself carries them over.
  std::optional<std::string> storage_class{};
  std::optional<std::string> server_side_encryption{};
  std::optional<std::string> sse_kms_key_id{};
  // The ETag of the object that was read, exactly as the HeadObject gave it: a replace copies
  // only that object, never one that took its place meanwhile.
  std::optional<std::string> etag{};
  bool operator==(const ObjectMetadata&) const = default;
};

// The calls without a stop token of their own are made on the program's: they end early only
// when the program is ending.
class S3Manager {
 public:
  // Loads the profile's AWS configuration in the bucket's region, assumes the role chain in
  // order and builds the S3 client. Only a failed role step, or a shared AWS file that is there
  // but cannot be read (its error names the file), fails.
  static Result<S3Manager> create(std::string bucket, std::vector<std::string> role_chain,
                                  const std::string& profile, const std::string& region,
                                  std::optional<std::string> endpoint_url,
                                  std::optional<bool> path_style);

  // One level below the prefix: folders first, then objects, each group in key byte order.
  Result<std::vector<S3ObjectInfo>> list_objects(
      const std::string& prefix, std::stop_token stop = runtime::program_stop_token()) const;
  // Every object whose key begins with the prefix, at any depth, in the order of the pages; the
  // prefix itself and folder markers left out. Errors are the client's own; a page that says
  // it goes on without a new token is a response error.
  Result<std::vector<S3ObjectInfo>> list_all_objects(
      const std::string& prefix, std::stop_token stop = runtime::program_stop_token()) const;

  // Object size, deletion and folder markers.
  Result<std::int64_t> get_object_size(const std::string& key,
                                       std::stop_token stop = runtime::program_stop_token()) const;
  // The object's version; none when there is no such key.
  Result<std::optional<ObjectVersion>> get_object_version(
      const std::string& key, std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> delete_object(const std::string& key,
                             std::stop_token stop = runtime::program_stop_token()) const;
  // With an ETag, the delete is asked only while the object has it (If-Match): a server that
  // checks the condition refuses another version with 412 and deletes nothing; one that does
  // not deletes whatever the key holds. Without one it is the plain delete.
  Result<void> delete_object(const std::string& key, const std::optional<std::string>& etag,
                             std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> create_folder(const std::string& key,
                             std::stop_token stop = runtime::program_stop_token()) const;

  // The object's metadata from one HeadObject.
  Result<ObjectMetadata> head_object_metadata(
      const std::string& key, std::stop_token stop = runtime::program_stop_token()) const;
  // One CopyObject of the object onto itself with the metadata directive REPLACE: afterwards
  // it has exactly `metadata`. Names that are not HTTP header tokens, values holding CR, LF or
  // NUL and an Expires that is not an HTTP date are refused before anything is sent. With an
  // ETag the copy happens only while the object still has it (a changed object fails as the
  // service's 412 PreconditionFailed).
  Result<void> replace_object_metadata(const std::string& key, const ObjectMetadata& metadata,
                                       std::stop_token stop = runtime::program_stop_token()) const;

  // Ranged reads (inclusive offsets; an empty range, end < start, asks the service for nothing)
  // and downloads through a temporary file beside the target (see PartFile), renamed onto the
  // target once complete.
  Result<std::vector<std::uint8_t>> get_object_range(
      const std::string& key, std::int64_t start, std::int64_t end,
      std::stop_token stop = runtime::program_stop_token()) const;
  // A ranged read answered only while the object has `etag` (when given), with the answer's
  // ETag and the size of the object it says it is part of (the total of its Content-Range, or
  // the length of a 200 that sent the whole object; none when it says neither); a refused
  // condition fails with s3_rules::kObjectChangedText.
  struct ObjectWindow {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> etag;
    std::optional<std::int64_t> object_size{};
  };
  Result<ObjectWindow> get_object_window(
      const std::string& key, std::int64_t start, std::int64_t end,
      const std::optional<std::string>& etag,
      std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> download_file(const std::string& key, const std::string& local_path,
                             ProgressCallback progress = nullptr,
                             std::stop_token stop = runtime::program_stop_token()) const;
  // A download of a key listed below a prefix into the chosen folder `root`: `local_path` must
  // be `root`, "/" and a safe relative key (else "Unsafe object key: '<key>'"), and the folders
  // below `root` are made and entered without following links.
  Result<void> download_file_below(const std::string& key, const std::string& root,
                                   const std::string& local_path,
                                   ProgressCallback progress = nullptr,
                                   std::stop_token stop = runtime::program_stop_token()) const;

  // Uploads of regular files: one PutObject up to 5 MiB, multipart above it. A failed or
  // cancelled multipart upload is aborted. The size and modification time taken when the file is
  // opened are what is sent, told to `progress` as its total before any byte moves; a file that
  // changes while it is read fails the upload with "File '<path>' changed while it was read",
  // and nothing is committed.
  Result<void> upload_file(const std::string& local_path, const std::string& key,
                           ProgressCallback progress = nullptr,
                           std::stop_token stop = runtime::program_stop_token()) const;
  // Both send the open file as it was when it was opened (see platform::SourceFile).
  Result<void> upload_small_file(platform::SourceFile& file, const std::string& key,
                                 ProgressCallback progress = nullptr,
                                 std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> upload_multipart(platform::SourceFile& file, const std::string& key,
                                ProgressCallback progress = nullptr,
                                std::stop_token stop = runtime::program_stop_token()) const;

  // Copies within the bucket, of the one version of the source that the first HeadObject
  // found (or kSourceChangedText); copy_object gives that version.
  Result<ObjectVersion> copy_object(const std::string& source_key, const std::string& dest_key,
                                    std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> copy_object_with_progress(
      const std::string& source_key, const std::string& dest_key,
      ProgressCallback progress = nullptr,
      std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> copy_object_single(const std::string& source_key, const std::string& dest_key,
                                  const ObjectVersion& source, ProgressCallback progress = nullptr,
                                  std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> multipart_copy(const std::string& source_key, const std::string& dest_key,
                              const ObjectVersion& source,
                              const aws::s3::ObjectAttributes& attributes,
                              ProgressCallback progress = nullptr,
                              std::stop_token stop = runtime::program_stop_token()) const;

  // Copies from another bucket of the same connection, and between two connections (through
  // this process: above 5 MiB streamed into a multipart upload, one part in memory).
  Result<void> copy_from_bucket(const std::string& source_bucket, const std::string& source_key,
                                const std::string& dest_key, ProgressCallback progress = nullptr,
                                std::stop_token stop = runtime::program_stop_token()) const;
  // `source` is the version the source's HeadObject found, none when it was not answered: the
  // copy then names no version and is not looked at again after a failure.
  Result<void> copy_from_bucket_single(const std::string& source_bucket,
                                       const std::string& source_key, const std::string& dest_key,
                                       const std::optional<ObjectVersion>& source,
                                       ProgressCallback progress = nullptr,
                                       std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> multipart_copy_from_bucket(
      const std::string& source_bucket, const std::string& source_key, const std::string& dest_key,
      const ObjectVersion& source, const aws::s3::ObjectAttributes& attributes,
      ProgressCallback progress = nullptr,
      std::stop_token stop = runtime::program_stop_token()) const;
  Result<void> copy_via_download(const S3Manager& source, const std::string& source_key,
                                 const std::string& dest_key, ProgressCallback progress = nullptr,
                                 std::stop_token stop = runtime::program_stop_token()) const;

  // Whether `other` reaches the same bucket: the same name on the same server.
  bool same_bucket_as(const S3Manager& other) const {
    return bucket == other.bucket && endpoint == other.endpoint;
  }

  std::string bucket;
  std::shared_ptr<aws::s3::S3Client> client;
  // Where the client sends its requests, as s3_rules::endpoint_identity names it.
  std::string endpoint;

 private:
  // The copy behind copy_object and copy_object_with_progress.
  Result<ObjectVersion> copy_object_version(const std::string& source_key,
                                            const std::string& dest_key, ProgressCallback progress,
                                            std::stop_token stop) const;
  // The multipart copy shared by the copies within a bucket and from another bucket; only the
  // source's bucket differs.
  Result<void> multipart_copy_from_source(const std::string& source_bucket,
                                          const std::string& source_key,
                                          const ObjectVersion& source, const std::string& dest_key,
                                          const aws::s3::ObjectAttributes& attributes,
                                          const ProgressCallback& progress,
                                          std::stop_token stop) const;
  // The version of a key in `in_bucket` from one HeadObject; none when there is no such key.
  Result<std::optional<ObjectVersion>> version_in(const std::string& in_bucket,
                                                  const std::string& key,
                                                  std::stop_token stop) const;
  // Looks at a copy's source again: fails with kSourceChangedText unless it is still `source`.
  Result<void> source_unchanged(const std::string& source_bucket, const std::string& source_key,
                                const ObjectVersion& source, std::stop_token stop) const;
  // The error of a failed copy request, `failure`, after one more look at its source: the
  // changed source when the look finds it gone or at another version, else `failure` as it is
  // (also when the look itself fails). A request ended by a stop is no reason to look, and a
  // failure that is already the changed source (a refused condition) needs none.
  Error after_failed_copy(const std::string& source_bucket, const std::string& source_key,
                          const ObjectVersion& source, Error failure, std::stop_token stop) const;
  // The pages of a listing, one level (delimited) or all of it.
  Result<std::vector<S3ObjectInfo>> list_pages(const std::string& prefix, bool one_level,
                                               std::stop_token stop) const;
  Result<void> download_to(const std::string& key, const std::string& local_path,
                           const std::optional<std::string>& root, ProgressCallback progress,
                           std::stop_token stop) const;
  // Once the body of the answer `head` to a GetObject of `key` has ended with `received` bytes:
  // the size of the object, which `progress` is told as its total, when the body holds all of
  // it. That size is the answer's Content-Length, or for an answer without one the size a
  // HeadObject gives on the answer's ETag, of an object with that ETag (or, for an answer without
  // one, with its Last-Modified). Another count fails with "Received <n> bytes of an object of
  // <m> bytes", an object that no longer has that ETag (refused or answered with another one) or
  // that Last-Modified with `changed_text`, and a HeadObject that fails otherwise under
  // `failed_text`.
  Result<std::uint64_t> whole_answer_size(const std::string& key, const aws::s3::ObjectHead& head,
                                          std::uint64_t received, std::string_view changed_text,
                                          std::string_view failed_text,
                                          const ProgressCallback& progress,
                                          std::stop_token stop) const;
};

// A multipart upload that was created and not yet completed: unless completed() is called
// first, it is aborted when this goes out of scope, however the scope is left (an exception
// included). The abort is best effort and its outcome dropped: tried again after an error that
// may pass, as every request is, over a connection of its own, it ends after
// s3_rules::kAbortLimit in all and is sent even when the transfer was stopped.
class CreatedUpload {
 public:
  CreatedUpload(const S3Manager& s3, std::string key, std::string upload_id);
  ~CreatedUpload();
  CreatedUpload(const CreatedUpload&) = delete;
  CreatedUpload& operator=(const CreatedUpload&) = delete;

  const std::string& id() const { return upload_id_; }
  void completed() { completed_ = true; }

 private:
  const S3Manager& s3_;
  std::string key_;
  std::string upload_id_;
  bool completed_ = false;
};

}  // namespace kel
