// The transfer task bodies and the local file copy they and the immediate panel copy share.
#include "operations/transfer_tasks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/source_file.hpp"

namespace kel {

namespace {

namespace fs = std::filesystem;

// A task whose stop ended one of its steps has committed nothing: it reports the stop, not
// the error the stop caused on its way out. A failure of its own stays a failure even when the
// stop came before the task ended (as while a failed upload is being aborted), and one that got
// done reports that, stop or not.
void finish(SharedOperation& shared, OperationStatus status) {
  std::lock_guard lock(shared.mutex);
  shared.operation.status = std::move(status);
}

void finish(SharedOperation& shared, const Error& error) {
  if (error.caused_by_stop()) {
    finish(shared, op_status::Cancelled{});
  } else {
    finish(shared, op_status::Failed{error.message()});
  }
}

void finish(SharedOperation& shared, const Result<void>& outcome) {
  if (outcome) {
    finish(shared, op_status::Completed{});
  } else {
    finish(shared, outcome.error());
  }
}

// The size the task took at its start, in place of the one seen when the entry was queued.
void publish_total(SharedOperation& shared, std::uint64_t total) {
  std::lock_guard lock(shared.mutex);
  shared.operation.total_bytes = total;
}

// A task that throws still reports, so the queue never sees it end without a final status.
template <class F>
void guarded(SharedOperation& shared, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    finish(shared, op_status::Failed{e.what()});
  } catch (...) {
    finish(shared, op_status::Failed{"Transfer ended unexpectedly"});
  }
}

}  // namespace

ProgressCallback progress_callback(ProgressCounter counter,
                                   std::shared_ptr<SharedOperation> shared) {
  std::function<void(std::uint64_t)> total;
  if (shared) {
    total = [shared = std::move(shared)](std::uint64_t bytes) { publish_total(*shared, bytes); };
  }
  return std::make_shared<ProgressReporter>(
      [counter = std::move(counter)](std::uint64_t bytes) { counter->store(bytes); },
      std::move(total));
}

Result<std::uint64_t> copy_regular_file(const fs::path& source, const fs::path& destination,
                                        const std::function<void(std::uint64_t)>& on_bytes,
                                        const std::function<void(std::uint64_t)>& on_total,
                                        std::stop_token stop) {
  platform::SourceFile in;
  if (Result<void> opened = in.open(source.string()); !opened) return fail(opened.error());
  const struct stat& src = in.status();
  struct stat dst {};
  if (::stat(destination.c_str(), &dst) == 0 && dst.st_dev == src.st_dev &&
      dst.st_ino == src.st_ino) {
    return fail(Error("Cannot copy file to itself"));
  }

  const std::string name = destination.filename().string();
  if (name.empty()) return fail(Error::from_errno(EISDIR));
  const fs::path folder_path = destination.parent_path();
  platform::UniqueFd folder(
      ::open(folder_path.empty() ? "." : folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(Error::from_errno(errno));
  if (on_total) on_total(in.size());
  // Private until it is complete; then it takes the source's bits, which no umask narrows.
  PartFile part(folder.get(), name, destination.string());
  if (Result<void> made = part.create(0600); !made) return fail(made.error());
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  std::uint64_t done = 0;
  while (true) {
    if (stop.stop_requested()) return fail(Error::stopped("Transfer cancelled"));
    // A source that changes while it is read fails here, and the temporary file goes with the
    // part file: the destination stays as it was.
    Result<std::size_t> n = in.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (Result<void> w = part.write({buffer.data(), *n}); !w) return fail(w.error());
    done += *n;
    if (on_bytes) on_bytes(done);
  }
  if (Result<void> c = part.commit(src.st_mode & 0777, stop); !c) return fail(c.error());
  return done;
}

void upload_task(S3Manager connection, std::string local_path, std::string key,
                 ProgressCallback progress, std::shared_ptr<SharedOperation> shared,
                 std::stop_token stop) {
  guarded(*shared, [&] {
    finish(*shared, connection.upload_file(local_path, key, std::move(progress), stop));
  });
}

void download_task(S3Manager connection, std::string key, std::string local_path,
                   std::optional<std::string> target_root, ProgressCallback progress,
                   std::shared_ptr<SharedOperation> shared, std::stop_token stop) {
  guarded(*shared, [&] {
    finish(*shared, target_root
                        ? connection.download_file_below(key, *target_root, local_path,
                                                         std::move(progress), stop)
                        : connection.download_file(key, local_path, std::move(progress), stop));
  });
}

void local_copy_task(std::string source, std::string destination,
                     std::shared_ptr<SharedOperation> shared, ProgressCounter progress,
                     std::stop_token stop) {
  guarded(*shared, [&] {
    fs::path to(destination);
    std::error_code ec;
    if (to.has_parent_path()) {
      fs::create_directories(to.parent_path(), ec);
      if (ec) {
        finish(*shared,
               op_status::Failed{"Failed to create destination directory: " + ec.message()});
        return;
      }
    }
    fs::file_status st = fs::status(source, ec);
    if (ec || !fs::exists(st)) {
      std::string why =
          ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
      finish(*shared, op_status::Failed{"Source file not found: " + why});
      return;
    }
    if (!fs::is_regular_file(st)) {
      finish(*shared, op_status::Failed{"Source file not found: not a regular file"});
      return;
    }
    auto copied = copy_regular_file(
        source, to, [&progress](std::uint64_t done) { progress->store(done); },
        [&shared](std::uint64_t total) { publish_total(*shared, total); }, stop);
    if (!copied) {
      finish(*shared, copied.error());
      return;
    }
    progress->store(*copied);
    finish(*shared, op_status::Completed{});
  });
}

void s3_copy_task(S3Manager destination, S3Manager source, std::string source_bucket,
                  std::string source_key, std::string dest_key, ProgressCallback progress,
                  std::shared_ptr<SharedOperation> shared, bool profiles_differ,
                  std::stop_token stop) {
  guarded(*shared, [&] {
    // A copy onto itself would rewrite the object and lose its tags, storage class and date;
    // the queue refuses the ones it can see, this the rest (two profiles on one server).
    if (destination.same_bucket_as(source) && source_key == dest_key) {
      finish(*shared, op_status::Failed{"Cannot copy file to itself"});
      return;
    }
    if (!profiles_differ) {
      // A refused copy inside the service (for example no read right on the source through
      // this client) is not the user's answer: the copy through this process may still work.
      // A source that changed while the service copied it is the answer: a copy through this
      // process would copy another version than the one the copy began with.
      Result<void> copied =
          destination.copy_from_bucket(source_bucket, source_key, dest_key, progress, stop);
      if (copied || s3_rules::is_source_changed(copied.error())) {
        finish(*shared, copied);
        return;
      }
    }
    finish(*shared, destination.copy_via_download(source, source_key, dest_key, progress, stop));
  });
}

}  // namespace kel
