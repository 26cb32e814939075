// What a directory copy queues: the files of a local folder tree, and every object below an S3
// prefix through a paged listing. Both are collected whole before anything is queued, so a copy
// into its own subfolder cannot feed on what it writes.
#include <algorithm>
#include <system_error>

#include "application/dir_copy.hpp"
#include "aws/errors.hpp"

namespace kel {

namespace {

namespace fs = std::filesystem;

Error walk_error(const fs::path& where, const std::error_code& ec) {
  return Error("Cannot access '" + where.string() + "': " + ec.message());
}

}  // namespace

Result<void> collect_files_recursive(const fs::path& folder, std::vector<LocalFileEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(walk_error(folder, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(walk_error(folder, ec));
    const fs::directory_entry& entry = *it;
    // The entry's own type: a link is neither followed nor listed.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return fail(walk_error(entry.path(), ec));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto inner = collect_files_recursive(entry.path(), out); !inner) return inner;
    } else if (fs::is_regular_file(status)) {
      const std::uintmax_t size = entry.file_size(ec);
      if (ec) return fail(walk_error(entry.path(), ec));
      out.push_back({entry.path(), static_cast<std::uint64_t>(size)});
    } else {
      // A FIFO, socket or device is listed too, so that its transfer says why it is not copied
      // instead of leaving it out without a word.
      out.push_back({entry.path(), 0});
    }
  }
  if (ec) return fail(walk_error(folder, ec));
  return {};
}

Result<std::vector<LocalFileEntry>> collect_local_files(const fs::path& folder) {
  std::vector<LocalFileEntry> files;
  if (auto walked = collect_files_recursive(folder, files); !walked) return fail(walked.error());
  return files;
}

Result<std::vector<S3ObjectInfo>> list_all_s3_objects(const AppState& app,
                                                      const std::string& profile,
                                                      const std::string& bucket,
                                                      const std::string& prefix) {
  const std::vector<BucketConfig> buckets = app.config.buckets_of(profile);
  auto config =
      std::ranges::find_if(buckets, [&](const BucketConfig& b) { return b.name == bucket; });
  if (config == buckets.end()) return fail("Bucket config not found");
  auto connection = S3Manager::create(bucket, config->role_chain, profile, config->region,
                                      config->endpoint_url, config->path_style);
  if (!connection) return fail(connection.error());

  auto listed = connection->list_all_objects(prefix);
  if (!listed) return fail("Failed to list S3 objects: " + aws::describe_error(listed.error()));
  return listed;
}

}  // namespace kel
