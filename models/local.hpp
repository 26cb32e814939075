// Reading local folders and drive roots, and building the rows of every kind of location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/config.hpp"
#include "models/entry.hpp"
#include "platform/error.hpp"

namespace kel {

struct LocalDirEntry {
  std::string name;  // the file name as text, ill-formed bytes replaced by U+FFFD
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<UtcDateTime> modified;
  bool is_dir = false;  // a real folder; a symbolic link to one is not
};

// The items of a folder, folders first, then by name byte by byte. Any error fails the read.
Result<std::vector<LocalDirEntry>> read_local_folder(const std::filesystem::path& folder);

// The roots offered as drives, in order.
std::vector<std::filesystem::path> list_drives();

// A point in time as a row's date: whole seconds, none before 1970.
std::optional<UtcDateTime> entry_time(std::int64_t seconds_since_epoch);

std::vector<PanelEntry> root_entries();
std::vector<PanelEntry> drive_entries(std::vector<std::filesystem::path> roots);
std::vector<PanelEntry> profile_entries(const std::vector<std::string>& profiles);
std::vector<PanelEntry> bucket_entries(std::vector<BucketConfig> buckets);
std::vector<PanelEntry> local_entries(std::vector<LocalDirEntry> items, bool with_parent);

// The folder above a local folder; none for a root.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& folder);

// The ".." row of the bucket, S3 and local lists.
PanelEntry parent_entry();

}  // namespace kel
