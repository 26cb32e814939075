// Local folder listing and the row builders.
#include "models/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kel {

namespace fs = std::filesystem;

// Integer division truncates toward zero. For seconds = -1 the quotient is 0 and the remainder is
// -1, so d drops to -1, which is the floor.
std::int64_t UtcDateTime::days_since_epoch() const {
  std::int64_t d = seconds / 86400;
  if (seconds % 86400 < 0) --d;
  return d;
}

// Negative remainders are moved into range, so for example -1 gives 86399.
std::uint32_t UtcDateTime::second_of_day() const {
  std::int64_t r = seconds % 86400;
  if (r < 0) r += 86400;
  return static_cast<std::uint32_t>(r);
}

// A time before 1970 gives no date, so such a row sorts with the rows that have none.
std::optional<UtcDateTime> entry_time(std::int64_t seconds_since_epoch) {
  if (seconds_since_epoch < 0) return std::nullopt;
  return UtcDateTime{seconds_since_epoch, 0};
}

Result<std::vector<LocalDirEntry>> read_local_folder(const fs::path& folder) {
  // closedir runs on every return, the error returns included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(Error::from_errno(errno));
  const int dfd = ::dirfd(dir.get());
  std::vector<LocalDirEntry> items;
  while (true) {
    // readdir returns null both at the end and on failure; only the cleared errno tells these
    // apart.
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return fail(Error::from_errno(errno));
      break;
    }
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // The stat is relative to the open folder and does not follow links. A link therefore
    // describes itself: a link to a folder is not is_dir, and its size is the link's own.
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we were reading
      return fail(Error::from_errno(errno));
    }
    LocalDirEntry e;
    // The shown name is lossy text, but the path is built from the raw bytes, so it still opens a
    // name that is not valid UTF-8.
    e.name = text::to_utf8_lossy(raw);
    e.path = folder / fs::path(std::string(raw));
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified = entry_time(static_cast<std::int64_t>(st.st_mtim.tv_sec));
    items.push_back(std::move(e));
  }
  // Equal names keep the order readdir gave them.
  std::stable_sort(items.begin(), items.end(), [](const LocalDirEntry& a, const LocalDirEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return items;
}

// Trailing slashes are dropped except a lone "/". For example "/a/b/" becomes "/a/b" with parent
// "/a". "/" has no relative part and gives none, and "a" has an empty parent and also gives none.
std::optional<fs::path> parent_folder(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path p(text);
  if (!p.has_relative_path()) return std::nullopt;
  fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::vector<fs::path> list_drives() {
  return platform::drive_roots();
}

std::vector<PanelEntry> root_entries() {
  std::vector<PanelEntry> rows;
  rows.push_back(
      {std::nullopt, "S3 Storage", entry_data::Mode{"s3"}, std::nullopt, EntryKind::Folder});
  rows.push_back({std::nullopt, "Local Filesystem", entry_data::Mode{"local"}, std::nullopt,
                  EntryKind::Folder});
  return rows;
}

PanelEntry parent_entry() {
  return {std::nullopt, "..", entry_data::Name{".."}, std::nullopt, EntryKind::Parent};
}

std::vector<PanelEntry> drive_entries(std::vector<fs::path> roots) {
  std::vector<PanelEntry> rows;
  rows.reserve(roots.size() + 1);
  // This ".." row carries Drive rather than Name data, unlike parent_entry.
  rows.push_back({std::nullopt, "..", entry_data::Drive{".."}, std::nullopt, EntryKind::Parent});
  for (auto& root : roots) {
    // A mount point is named by its whole path: unlike a drive letter, its first character
    // would not tell two of them apart.
    std::string label = root.empty() ? std::string(1, '?') : text::to_utf8_lossy(root.native());
    label += ": Drive";
    rows.push_back({std::nullopt, std::move(label), entry_data::Drive{std::move(root)},
                    std::nullopt, EntryKind::Folder});
  }
  return rows;
}

std::vector<PanelEntry> profile_entries(const std::vector<std::string>& profiles) {
  std::vector<PanelEntry> rows;
  rows.reserve(profiles.size() + 1);
  rows.push_back(parent_entry());
  for (const auto& p : profiles) {
    rows.push_back({std::nullopt, p, entry_data::Name{p}, std::nullopt, EntryKind::Folder});
  }
  return rows;
}

std::vector<PanelEntry> bucket_entries(std::vector<BucketConfig> buckets) {
  std::vector<PanelEntry> rows;
  rows.reserve(buckets.size() + 1);
  rows.push_back(parent_entry());
  for (auto& b : buckets) {
    // The name is copied before the configuration is moved into the shared Bucket.
    std::string name = b.name;
    rows.push_back({std::nullopt, std::move(name), entry_data::Bucket{std::move(b)}, std::nullopt,
                    EntryKind::Folder});
  }
  return rows;
}

std::vector<PanelEntry> local_entries(std::vector<LocalDirEntry> items, bool with_parent) {
  std::vector<PanelEntry> rows;
  rows.reserve(items.size() + 1);
  if (with_parent) rows.push_back(parent_entry());
  for (auto& item : items) {
    PanelEntry row;
    row.name = std::move(item.name);
    row.kind = item.is_dir ? EntryKind::Folder : EntryKind::File;
    // Folders keep no size, so they sort before every file in SizeAsc.
    if (!item.is_dir) row.size = item.size;
    row.modified = item.modified;
    row.data = entry_data::Local{std::move(item.path), item.is_dir};
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kel
