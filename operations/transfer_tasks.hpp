// The bodies of the background transfers: each runs on its own task with copies of what it
// needs, reports bytes through the shared counter and leaves its final status in the shared
// entry. None of them touches the application state.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "operations/part_file.hpp"
#include "operations/progress.hpp"
#include "operations/run.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"

namespace kel {

using ProgressCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The buffer of a local file copy, allocated once per copy.
inline constexpr std::size_t COPY_BUFFER_SIZE = 8'388'608;

// A callback that stores each reported count into the counter and, given the shared entry, the
// total the transfer took at its start into the entry.
ProgressCallback progress_callback(ProgressCounter counter,
                                   std::shared_ptr<SharedOperation> shared = nullptr);

// Copies one regular file through a temporary file beside the destination (see PartFile),
// renamed onto the destination once every byte is written, so a failed or stopped copy leaves
// an existing destination untouched. The copy gets the source's permission bits whatever the
// umask. A destination that is the source itself (under any name) is refused before anything
// is written. What is copied is the source as it was when it was opened: `on_total` is told its
// size then, and a source that changes while it is read fails the copy with "File '<path>'
// changed while it was read" (see platform::SourceFile). `on_bytes` is told the count copied so
// far after every chunk. The bytes copied.
Result<std::uint64_t> copy_regular_file(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const std::function<void(std::uint64_t)>& on_bytes,
    const std::function<void(std::uint64_t)>& on_total = nullptr, std::stop_token stop = {});

void upload_task(S3Manager connection, std::string local_path, std::string key,
                 ProgressCallback progress, std::shared_ptr<SharedOperation> shared,
                 std::stop_token stop);
// With a target root the file is written only below that folder (see download_file_below).
void download_task(S3Manager connection, std::string key, std::string local_path,
                   std::optional<std::string> target_root, ProgressCallback progress,
                   std::shared_ptr<SharedOperation> shared, std::stop_token stop);
void local_copy_task(std::string source, std::string destination,
                     std::shared_ptr<SharedOperation> shared, ProgressCounter progress,
                     std::stop_token stop);
void s3_copy_task(S3Manager destination, S3Manager source, std::string source_bucket,
                  std::string source_key, std::string dest_key, ProgressCallback progress,
                  std::shared_ptr<SharedOperation> shared, bool profiles_differ,
                  std::stop_token stop);

}  // namespace kel
