// Copying a whole folder or S3 prefix to the place the other panel shows: F5 on a folder row
// asks for the destination, Enter in that prompt collects every file below the source and
// queues one transfer per file, Esc or Ctrl+C forgets the pending copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dir_copy_state.hpp"
#include "app/state.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"
#include "tui/keys.hpp"

namespace kel {

// One file found by the folder walk.
struct LocalFileEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool operator==(const LocalFileEntry&) const = default;
};

// Every file below `folder`, at any depth, depth first in the order the folder listings give:
// whatever is neither a folder nor a link, special files included (with size 0; their transfer
// fails). Links are neither listed nor entered. A folder that cannot be read fails the walk.
Result<std::vector<LocalFileEntry>> collect_local_files(const std::filesystem::path& folder);
Result<void> collect_files_recursive(const std::filesystem::path& folder,
                                     std::vector<LocalFileEntry>& out);

// Every object whose key begins with `prefix`, page after page of an undelimited listing, in the
// order of the pages; the prefix itself and folder markers are left out. Builds its own
// connection from the bucket's configuration.
Result<std::vector<S3ObjectInfo>> list_all_s3_objects(const AppState& app,
                                                      const std::string& profile,
                                                      const std::string& bucket,
                                                      const std::string& prefix);

// F5 on a folder row of an S3 or local panel: opens the destination prompt and keeps the pending
// copy, or says that the other panel cannot take a folder.
void start_directory_copy(AppState& app);

// Runs the pending copy (the prompt's text is the destination); false when nothing was pending.
// Its failures become the error text.
bool run_pending_directory_copy(AppState& app);

// The prompt keys of the event loop, in the input prompt only: Enter runs a pending copy (true:
// the key is used up); Esc and Ctrl+C drop it and go on to close the prompt as usual.
bool handle_dir_copy_prompt_key(AppState& app, const tui::KeyEvent& key);

// What a queueing appended: the number of entries that will run, and, when some went in
// already refused (failed, never to run), the error text of the last of them.
struct QueuedFiles {
  std::size_t queued = 0;
  std::optional<std::string> refused;
};

// One queue entry per item, appended in list order.
void queue_local_copy_files(AppState& app, const std::vector<LocalFileEntry>& files,
                            const std::filesystem::path& source_dir,
                            const std::filesystem::path& target_dir);
// A key that is not UTF-8 (from a local name that is not) cannot be an object's: refused.
QueuedFiles queue_upload_files(AppState& app, const std::vector<LocalFileEntry>& files,
                               const std::filesystem::path& source_dir,
                               const std::string& key_prefix, const std::string& profile,
                               const std::string& bucket);
// An object whose part below the prefix could not stay inside the target folder: refused.
QueuedFiles queue_download_files(AppState& app, const std::vector<S3ObjectInfo>& objects,
                                 const std::string& source_prefix,
                                 const std::filesystem::path& target_dir,
                                 const std::string& profile, const std::string& bucket);
// An object whose destination is the object itself: refused.
QueuedFiles queue_s3_copy_files(AppState& app, const std::vector<S3ObjectInfo>& objects,
                                const std::string& source_prefix, const std::string& source_profile,
                                const std::string& source_bucket, const std::string& dest_prefix,
                                const std::string& dest_profile, const std::string& dest_bucket);

}  // namespace kel
