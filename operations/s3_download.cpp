// Reading objects: an inclusive byte range into memory (on the condition of an ETag when
// given), and a whole object streamed to a local file. A download writes a temporary file of its
// own beside the destination (see PartFile) and renames it over the destination only once every
// byte is written and flushed and the bytes are as many as the object holds, so a failed,
// cancelled or cut-short download never leaves a short file and never harms what was there
// before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "aws/s3_wire.hpp"
#include "operations/part_file.hpp"
#include "operations/s3.hpp"

namespace kel {

namespace {

// Where a download's file goes: an open handle on its folder and the file's name in it. The
// temporary file and the final rename address the folder by handle, so nothing that happens to
// the path meanwhile redirects them.
struct Destination {
  platform::UniqueFd folder;
  std::string name;
  std::string path;  // for messages
};

Result<platform::UniqueFd> open_folder(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  return platform::UniqueFd(fd);
}

// The destination of a plain download: its missing folders are made as the path says.
Result<Destination> plain_destination(const std::string& local_path) {
  std::filesystem::path path(local_path);
  std::string name = path.filename().string();
  if (name.empty()) return fail(Error::from_errno(EISDIR));
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(Error::from_errno(ec.value()));
  }
  auto folder = open_folder(parent.string());
  if (!folder) return fail(folder.error());
  return Destination{std::move(*folder), std::move(name), local_path};
}

// The destination `relative` below the chosen folder `root`: each folder on the way is made and
// entered without following a link, so a link planted inside the chosen folder (or swapped in
// while the download runs) cannot lead the file out of it.
Result<Destination> destination_below(const std::string& root, const std::string& relative) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  auto folder = open_folder(root);
  if (!folder) return fail(folder.error());
  std::string so_far = root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = relative.substr(start, slash - start);
    so_far += "/" + part;
    if (::mkdirat(folder->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(Error::from_errno(errno, "Failed to create directory: '" + so_far + "'"));
    }
    int next =
        ::openat(folder->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) {
        return fail(Error::from_errno(err, "Not a folder: '" + so_far + "'"));
      }
      return fail(Error::from_errno(err));
    }
    folder->reset(next);
  }
  return Destination{std::move(*folder), relative.substr(start), root + "/" + relative};
}

}  // namespace

Result<std::vector<std::uint8_t>> S3Manager::get_object_range(const std::string& key,
                                                              std::int64_t start, std::int64_t end,
                                                              std::stop_token stop) const {
  Result<ObjectWindow> window = get_object_window(key, start, end, std::nullopt, stop);
  if (!window) return fail(std::move(window.error()));
  return std::move(window->bytes);
}

Result<S3Manager::ObjectWindow> S3Manager::get_object_window(const std::string& key,
                                                             std::int64_t start, std::int64_t end,
                                                             const std::optional<std::string>& etag,
                                                             std::stop_token stop) const {
  // An empty range (the whole of an empty object is 0 to -1) holds no byte to ask for.
  if (end < start) return ObjectWindow{{}, etag, std::nullopt};
  ObjectWindow window;
  bool answered = false;
  aws::s3::ObjectSink sink;
  sink.on_head = [&](const aws::s3::ObjectHead& head) -> Result<void> {
    answered = true;
    window.bytes.clear();
    window.etag = head.etag;
    window.object_size.reset();
    if (head.status == 200) {
      window.object_size = head.content_length;
    } else if (head.content_range) {
      if (auto range = aws::s3::parse_content_range(*head.content_range)) {
        window.object_size = range->total;
      }
    }
    // The client has checked that the answer holds no more than the range, so its length is
    // what arrives; without one the body may still be as long as the range.
    const std::uint64_t asked =
        static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start) + 1;
    window.bytes.reserve(static_cast<std::size_t>(
        head.content_length ? static_cast<std::uint64_t>(*head.content_length) : asked));
    return {};
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    window.bytes.insert(window.bytes.end(), chunk.begin(), chunk.end());
    return {};
  };
  aws::s3::GetObjectRequest request{bucket, key, aws::s3::ByteRange{start, end}, etag};
  Result<aws::s3::ObjectHead> got = client->get_object(request, sink, stop);
  if (!got) {
    // Once the answer was under way, a failure is one of reading its body.
    if (answered) return fail(std::move(got.error()));
    if (etag && s3_rules::refused_condition(got.error())) {
      return fail(Error(std::string(s3_rules::kObjectChangedText), std::move(got.error())));
    }
    return fail(Error::context("Failed to get object range", std::move(got.error())));
  }
  return window;
}

Result<void> S3Manager::download_file(const std::string& key, const std::string& local_path,
                                      ProgressCallback progress, std::stop_token stop) const {
  return download_to(key, local_path, std::nullopt, std::move(progress), stop);
}

Result<void> S3Manager::download_file_below(const std::string& key, const std::string& root,
                                            const std::string& local_path,
                                            ProgressCallback progress, std::stop_token stop) const {
  return download_to(key, local_path, root, std::move(progress), stop);
}

Result<void> S3Manager::download_to(const std::string& key, const std::string& local_path,
                                    const std::optional<std::string>& root,
                                    ProgressCallback progress, std::stop_token stop) const {
  std::optional<std::string> relative;
  if (root) {
    const std::string lead = root->ends_with('/') ? *root : *root + "/";
    if (local_path.starts_with(lead)) relative = local_path.substr(lead.size());
    if (!relative || !s3_rules::safe_relative_key(*relative)) {
      return fail("Unsafe object key: '" + key + "'");
    }
  }
  // The folders are made only once the service has answered, so a failed request leaves the
  // local side as it was.
  std::optional<Destination> to;
  std::optional<PartFile> part;
  auto prepare = [&]() -> Result<void> {
    if (part) return part->truncate();
    auto where = relative ? destination_below(*root, *relative) : plain_destination(local_path);
    if (!where) return fail(where.error());
    to.emplace(std::move(*where));
    part.emplace(to->folder.get(), to->name, to->path);
    // A new file as any program makes one: the umask decides who may read it.
    Result<void> made = part->create(0666);
    if (!made) part.reset();
    return made;
  };
  bool answered = false;
  std::uint64_t written = 0;
  std::optional<Error> local_error;
  aws::s3::ObjectSink sink;
  sink.on_head = [&](const aws::s3::ObjectHead& head) -> Result<void> {
    answered = true;
    written = 0;
    // Part of the object, however well it arrives, is no object: nothing is made for it.
    if (Result<void> whole = s3_rules::whole_answer(head); !whole) return whole;
    // The object may have been replaced since it was listed: the answer says what comes.
    if (head.content_length && *head.content_length >= 0) {
      report_total(progress, static_cast<std::uint64_t>(*head.content_length));
    }
    Result<void> ready = prepare();
    if (!ready) local_error = ready.error();
    return ready;
  };
  sink.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (Result<void> w = part->write(chunk); !w) {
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
  // Every successful answer passes on_head; this only guards a client that skips it.
  if (!part) {
    if (Result<void> r = prepare(); !r) return r;
  }
  // A body that ended early is no object: the part file goes and the destination stays.
  Result<std::uint64_t> whole = whole_answer_size(key, *got, written, s3_rules::kObjectChangedText,
                                                  "Failed to get object", progress, stop);
  if (!whole) return fail(std::move(whole.error()));
  return part->commit(std::nullopt, stop);
}

Result<std::uint64_t> S3Manager::whole_answer_size(
    const std::string& key, const aws::s3::ObjectHead& head, std::uint64_t received,
    std::string_view changed_text, std::string_view failed_text, const ProgressCallback& progress,
    std::stop_token stop) const {
  std::optional<std::int64_t> size = head.content_length;
  if (!size) {
    // A body without a length ends when the connection does, early or not: the object of the
    // answer's ETag tells how long it is.
    Result<aws::s3::ObjectHead> looked = client->head_object({bucket, key, head.etag}, stop);
    if (!looked) {
      if (head.etag && s3_rules::refused_condition(looked.error())) {
        return fail(Error(std::string(changed_text), std::move(looked.error())));
      }
      return fail(Error::context(std::string(failed_text), std::move(looked.error())));
    }
    // A server may answer the look without checking its condition: only the answer's own
    // version may give its size, told by its ETag or, without one, by its Last-Modified.
    const ObjectVersion answered = s3_rules::version_of(head);
    const ObjectVersion now = s3_rules::version_of(*looked);
    if (answered.etag ? now.etag != answered.etag : now.last_modified != answered.last_modified) {
      return fail(std::string(changed_text));
    }
    if (!looked->content_length) {
      return fail(Error::context(
          std::string(failed_text),
          aws::client_error(aws::ErrorKind::Response, "HeadObject answer without a length")));
    }
    size = looked->content_length;
  }
  const auto announced = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0));
  report_total(progress, announced);
  if (received != announced || *size < 0) {
    return fail("Received " + std::to_string(received) + " bytes of an object of " +
                std::to_string(*size) + " bytes");
  }
  return announced;
}

}  // namespace kel
