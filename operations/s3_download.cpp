// Reading objects: an inclusive byte range into memory, and a whole object streamed to a local
// file. A download writes "<name>.kel-part" beside the destination and renames it over the
// destination only once every byte is written and flushed, so a failed or cancelled download
// never leaves a short file and never harms what was there before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "aws/encoding.hpp"
#include "aws/s3_client.hpp"
#include "operations/s3.hpp"
#include "operations/transfer_tasks.hpp"

namespace kel {

namespace {

// A range answer is reserved for up front only up to this size.
constexpr std::int64_t kMaxReserve = 64 * 1024 * 1024;
// A download hands its written bytes to the disk in windows of this size while it goes on,
// so that the fsync before the rename finds little left to write.
constexpr std::uint64_t kWritebackWindow = 8 * 1024 * 1024;

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file of one download: removed unless it was renamed onto the destination.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)), registered_(path_) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_) ::unlink(path_.c_str());
  }

  bool is_open() const { return fd_ >= 0; }

  Result<void> open() {
    // A leftover of an earlier run is replaced; never written through if it is a link.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(Error::from_errno(errno));
    created_ = true;
    return {};
  }

  // Starts over after a retry that came before any byte of the body.
  Result<void> truncate() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      return fail(Error::from_errno(errno));
    }
    written_ = 0;
    handed_to_disk_ = 0;
    return {};
  }

  Result<void> write(std::span<const char> bytes) {
    if (Result<void> w = write_all(fd_, bytes); !w) return w;
    written_ += bytes.size();
    if (written_ - handed_to_disk_ >= kWritebackWindow) {
      // Only starts the write-back and does not wait for it; the fsync in commit() is what
      // makes the file durable. A file system without it just leaves everything to fsync.
      (void)::sync_file_range(fd_, static_cast<off_t>(handed_to_disk_),
                              static_cast<off_t>(written_ - handed_to_disk_),
                              SYNC_FILE_RANGE_WRITE);
      handed_to_disk_ = written_;
    }
    return {};
  }

  Result<void> commit(const std::string& destination) {
    if (::fsync(fd_) != 0) return fail(Error::from_errno(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(Error::from_errno(errno));
    if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(Error::from_errno(errno));
    created_ = false;
    return {};
  }

 private:
  std::string path_;
  PartFileRegistration registered_;  // removed by a termination signal too
  int fd_ = -1;
  bool created_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t handed_to_disk_ = 0;
};

Result<void> create_parent_folders(const std::string& local_path) {
  std::filesystem::path parent = std::filesystem::path(local_path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> S3Manager::get_object_range(const std::string& key,
                                                              std::int64_t start, std::int64_t end,
                                                              std::stop_token stop) const {
  // An empty range (the whole of an empty object is 0 to -1) holds no byte to ask for.
  if (end < start) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> body;
  bool answered = false;
  aws::s3::ObjectSink sink;
  sink.on_head = [&](const aws::s3::ObjectHead& head) -> Result<void> {
    answered = true;
    body.clear();
    if (head.content_length && *head.content_length > 0) {
      body.reserve(static_cast<std::size_t>(std::min(*head.content_length, kMaxReserve)));
    }
    return {};
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    body.insert(body.end(), chunk.begin(), chunk.end());
    return {};
  };
  aws::s3::GetObjectRequest request{bucket, key, aws::range_value(start, end)};
  Result<aws::s3::ObjectHead> got = client->get_object(request, sink, stop);
  if (!got) {
    // Once the answer was under way, a failure is one of reading its body.
    if (answered) return fail(std::move(got.error()));
    return fail(Error::context("Failed to get object range", std::move(got.error())));
  }
  return body;
}

Result<void> S3Manager::download_file(const std::string& key, const std::string& local_path,
                                      ProgressCallback progress, std::stop_token stop) const {
  PartFile part(local_path + ".kel-part");
  bool answered = false;
  std::uint64_t written = 0;
  std::optional<Error> local_error;
  aws::s3::ObjectSink sink;
  sink.on_head = [&](const aws::s3::ObjectHead&) -> Result<void> {
    answered = true;
    written = 0;
    Result<void> ready = part.is_open() ? part.truncate() : create_parent_folders(local_path);
    if (ready && !part.is_open()) ready = part.open();
    if (!ready) local_error = ready.error();
    return ready;
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (Result<void> w = part.write(chunk); !w) {
      local_error = w.error();
      return w;
    }
    written += chunk.size();
    report_progress(progress, written);
    return {};
  };
  Result<aws::s3::ObjectHead> got = client->get_object({bucket, key, std::nullopt}, sink, stop);
  if (!got) {
    if (local_error) return fail(std::move(*local_error));
    if (answered) return fail(std::move(got.error()));
    return fail(Error::context("Failed to get object", std::move(got.error())));
  }
  if (!part.is_open()) {
    // Every successful answer passes on_head; this only guards a client that skips it.
    if (Result<void> r = create_parent_folders(local_path); !r) return r;
    if (Result<void> r = part.open(); !r) return r;
  }
  return part.commit(local_path);
}

}  // namespace kel
