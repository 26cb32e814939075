// Temporary files of downloads and local copies, and the table that a termination signal
// clears.
#include "operations/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "operations/commit_observer.hpp"
#include "platform/signals.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

// The named temporary files: fixed storage and lock-free flags only, as a signal handler reads
// them while transfer threads write them. A slot is Creating while its file may or may not
// have been made yet; the handler waits for it to settle rather than guess.
constexpr int kPartSlots = 16;
enum SlotState : int { kFree, kFilling, kCreating, kNamed };
struct PartSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
PartSlot g_part_slots[kPartSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// How many names are tried before a creation gives up with "File exists".
constexpr unsigned kMaxAttempts = 1000;

int claim_slot(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPartSlots; ++i) {
    int expected = kFree;
    if (!g_part_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_part_slots[i].path, path.c_str(), path.size() + 1);
    return i;
  }
  return -1;
}

// The longest name a folder takes: what its file system says, never more than the usual 255
// bytes (a shorter temporary name is always fine; a longer one may not be elsewhere).
std::size_t name_limit(int folder) noexcept {
  constexpr std::size_t kUsual = 255;
  const long said = ::fpathconf(folder, _PC_NAME_MAX);
  return said > 0 && static_cast<std::size_t>(said) < kUsual ? static_cast<std::size_t>(said)
                                                             : kUsual;
}

// The temporary name tried at `attempt` (from 0) for the file `name`, in a folder whose names
// hold at most `limit` bytes: "name.kel-part", then "name.1.kel-part", "name.2.kel-part", ...;
// a candidate that would be too long keeps only the front of the name, cut between two
// characters and marked with "~" ("nam~.kel-part", "na~.1.kel-part").
std::string part_file_name(const std::string& name, unsigned attempt, std::size_t limit) {
  const std::string ending =
      (attempt == 0 ? std::string() : "." + std::to_string(attempt)) + ".kel-part";
  if (name.size() + ending.size() <= limit) return name + ending;
  // Too long for the folder: the name is cut between two characters and marked as cut, so that
  // a long name copies as any other; the counter still makes each candidate a different name.
  const std::string mark = "~";
  if (limit < mark.size() + ending.size()) return name + ending;
  const std::size_t keep = text::utf8_prefix_length(name, limit - mark.size() - ending.size());
  return name.substr(0, keep) + mark + ending;
}

// A download hands its written bytes to the disk in windows of this size while it goes on,
// so that the fsync before the rename finds little left to write.
constexpr std::uint64_t kWritebackWindow = 8 * 1024 * 1024;

}  // namespace

PartFileRegistration::PartFileRegistration(const std::string& path) noexcept
    : slot_(claim_slot(path)) {
  if (slot_ >= 0) g_part_slots[slot_].state.store(kNamed);
}

PartFileRegistration::~PartFileRegistration() {
  if (slot_ >= 0) g_part_slots[slot_].state.store(kFree);
}

int PartFileRegistration::create(int folder, const std::string& name, const std::string& path,
                                 mode_t mode) noexcept {
  if (slot_ >= 0) g_part_slots[slot_].state.store(kFree);
  // The handler runs on another thread while this one holds the signals back, and there it
  // waits for the Creating slot to settle.
  platform::TerminationSignalsHeld held;
  slot_ = claim_slot(path);
  if (slot_ >= 0) g_part_slots[slot_].state.store(kCreating);
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  if (slot_ >= 0) {
    g_part_slots[slot_].state.store(fd >= 0 ? kNamed : kFree);
    if (fd < 0) slot_ = -1;
  }
  errno = err;
  return fd;
}

void remove_registered_part_files() noexcept {
  for (PartSlot& slot : g_part_slots) {
    // A creation takes one system call; a file system that hangs in it is not waited for long.
    for (int waited = 0; slot.state.load() == kCreating && waited < 2000; ++waited) {
      struct timespec pause {
        0, 1'000'000
      };
      ::nanosleep(&pause, nullptr);
    }
    if (slot.state.load() == kNamed) ::unlink(slot.path);
  }
}

PartFile::PartFile(int folder, std::string name, std::string path)
    : folder_(folder), name_(std::move(name)), path_(std::move(path)) {}

PartFile::~PartFile() {
  fd_.reset();
  if (created_) ::unlinkat(folder_, temporary_.c_str(), 0);
}

Result<void> PartFile::create(mode_t mode) {
  // The destination's path ends with its name; the temporary file's has the same folder part.
  const std::string folder_part =
      path_.ends_with(name_) ? path_.substr(0, path_.size() - name_.size()) : std::string();
  const std::size_t limit = name_limit(folder_);
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string candidate = part_file_name(name_, attempt, limit);
    int fd = registered_.create(folder_, candidate, folder_part + candidate, mode);
    if (fd >= 0) {
      fd_.reset(fd);
      temporary_ = std::move(candidate);
      created_ = true;
      return {};
    }
    if (errno != EEXIST) return fail(Error::from_errno(errno));
  }
  return fail(Error::from_errno(EEXIST));
}

Result<void> PartFile::truncate() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
    return fail(Error::from_errno(errno));
  }
  written_ = 0;
  handed_to_disk_ = 0;
  return {};
}

Result<void> PartFile::write(std::span<const char> bytes) {
  if (Result<void> w = platform::write_all(fd_.get(), bytes); !w) return w;
  written_ += bytes.size();
  if (written_ - handed_to_disk_ >= kWritebackWindow) {
    // Only starts the write-back and does not wait for it; the fsync in commit() is what
    // makes the file durable. A file system without it just leaves everything to fsync.
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(handed_to_disk_),
                            static_cast<off_t>(written_ - handed_to_disk_), SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = written_;
  }
  return {};
}

Result<void> PartFile::commit(std::optional<mode_t> mode, std::stop_token stop) {
  // A file system without modes of its own (FAT, some network shares) refuses them; the copy
  // is still wanted there.
  if (mode && ::fchmod(fd_.get(), *mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) {
    return fail(Error::from_errno(errno));
  }
  if (::fsync(fd_.get()) != 0) return fail(Error::from_errno(errno));
  if (::close(fd_.release()) != 0) return fail(Error::from_errno(errno));
  // The last moment a stop can still leave the destination as it was: the fsync above may
  // have taken long, and a stop asked meanwhile must not be followed by the rename.
  observe_commit(CommitPoint::BeforeRename, stop);
  if (stop.stop_requested()) return fail(Error::stopped("Transfer cancelled"));
  if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
    return fail(Error::from_errno(errno));
  }
  created_ = false;
  observe_commit(CommitPoint::Renamed, stop);
  return {};
}

}  // namespace kel
