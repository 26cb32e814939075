// The configuration store: where "config.json" lives, loading, safe saving under a lock shared
// by every kel, lookups, and the profile names of the AWS credentials file.
#include "models/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/fd.hpp"
#include "platform/file_read.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "runtime/program_stop.hpp"

namespace kel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoHome = "Could not find home directory.";

// Creates the folder and its missing parents, each new one readable by the user alone. Errors
// name the folder.
Result<void> create_private_dirs(const fs::path& dir) {
  auto failed = [&](const char* what, int err) {
    return fail(std::string(what) + " configuration folder '" + dir.string() +
                "': " + Error::from_errno(err).message());
  };
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return failed("Cannot create", errno);
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return failed("Cannot read", errno);
  if (!S_ISDIR(st.st_mode)) return failed("Cannot read", ENOTDIR);
  return {};
}

// The largest config.json read: far above any hand-written one, and small enough to hold.
constexpr std::uint64_t kMaxConfigBytes = 64ull << 20;
// The largest AWS credentials file read: as the AWS configuration loader reads it.
constexpr std::uint64_t kMaxCredentialsBytes = 16ull << 20;

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// The bytes of config.json, with kConfigTextPadding bytes of spare capacity behind them for the
// JSON reader; none when it is not there. A failure gives its reason alone, for the caller to
// put after the file's name in its own words.
std::expected<std::optional<std::string>, platform::FileReadFailure> read_config_bytes(
    const fs::path& path) {
  return platform::read_regular_file_or_reason(
      path, {.max_bytes = kMaxConfigBytes, .spare_capacity = kConfigTextPadding});
}

std::string cannot_read_config(const fs::path& path, const std::string& reason) {
  return "Cannot read configuration file '" + path.string() + "': " + reason;
}

// The text of config.json as a configuration.
Result<AppConfig> parse_config_text(std::string text) {
  if (!text::is_valid_utf8(text)) return fail(kNotUtf8);
  return parse_config_in_place(std::move(text));
}

// Opens the lock file where it stands, made when it is not there and kept 0600. Only a regular
// file with no other name is used: a symbolic link is never followed and a hard link is never
// taken, so that nothing but the lock file itself is created or changed through its name. A
// failure gives its reason alone.
Result<platform::UniqueFd> open_lock_file(const fs::path& lock_file) {
  platform::UniqueFd fd(::open(lock_file.c_str(),
                               O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                               0600));
  if (!fd) {
    const int err = errno;
    struct stat link {};
    if (err == ELOOP && ::lstat(lock_file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return fail("it is a symbolic link");
    }
    return fail(Error::from_errno(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // One that has another name too may be any file of the user's: its mode is not the lock's.
  // None means it was removed since it was opened, which the look after the lock finds.
  if (st.st_nlink > 1) return fail("it has other links");
  // The umask may have taken bits from a new file; the lock file is the user's alone.
  if ((st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid()) (void)::fchmod(fd.get(), 0600);
  return fd;
}

// Whether `lock_file` still names the file open as `fd`: another program may have removed or
// replaced it since it was opened, and a lock on a file no name leads to binds no other save.
Result<bool> still_named(const platform::UniqueFd& fd, const fs::path& lock_file) {
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0) return fail(Error::from_errno(errno));
  struct stat named {};
  if (::lstat(lock_file.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return fail(Error::from_errno(errno));
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the exclusive lock of the saves on `lock_file`, trying again with a short back-off until
// `wait` has passed; none when another save holds it longer. An advisory lock on a file of its
// own, so that it outlives the renames of config.json and binds every kel whatever it does to
// the file itself. A lock taken on a file that the name no longer leads to is let go and taken
// again on what the name holds now, within the same wait. A failure gives its reason alone.
Result<std::optional<platform::UniqueFd>> lock_for_save(const fs::path& lock_file,
                                                        std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  platform::UniqueFd fd;
  for (;;) {
    if (!fd) {
      auto opened = open_lock_file(lock_file);
      if (!opened) return fail(opened.error());
      fd = std::move(*opened);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      auto same = still_named(fd, lock_file);
      if (!same) return fail(same.error());
      if (*same) return std::optional<platform::UniqueFd>(std::move(fd));
      fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EWOULDBLOCK) {
      return fail(Error::from_errno(errno));
    }
    const auto now = std::chrono::steady_clock::now();
    // A program that is ending does not wait for another's save.
    if (now >= deadline || runtime::program_stop_token().stop_requested())
      return std::optional<platform::UniqueFd>{};
    // A file just replaced is opened again at once; a held one is waited on.
    if (fd) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

// Where a save lands: through every symbolic link to the file it names, so that a linked
// config.json keeps its link and its target is the file replaced.
fs::path save_target(const fs::path& path) {
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) break;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// The lock file of the saves of `target`: beside it, its name with ".lock" after it.
fs::path lock_beside(const fs::path& target) {
  fs::path lock = target;
  lock += ".lock";
  return lock;
}

// Makes a rename in `dir` durable: the new directory entry reaches the disk.
Result<void> sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(Error::from_errno(err));
  return {};
}

bool can_report_on(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes `data` next to `target` and renames it into place, so `target` is either the old
// file or the new one, never a part of either.
Result<void> replace_file(const fs::path& target, std::string_view data) {
  std::string tmpl = target.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(Error::from_errno(errno));
  auto cleanup = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd, 0600) != 0) return cleanup(Error::from_errno(errno));
  if (auto w = platform::write_all(fd, std::span<const char>(data.data(), data.size())); !w)
    return cleanup(w.error());
  if (::fsync(fd) != 0) return cleanup(Error::from_errno(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(Error::from_errno(err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(Error::from_errno(err));
  }
  return sync_dir(target.parent_path());
}

ProfileConfig* profile_in(AppConfig& config, std::string_view name) {
  auto it = std::ranges::find(config.profiles, name, &ProfileConfig::name);
  return it == config.profiles.end() ? nullptr : &*it;
}

// The profile of that name, added at the end when there is none.
ProfileConfig& profile_made_in(AppConfig& config, std::string_view name) {
  if (ProfileConfig* p = profile_in(config, name)) return *p;
  ProfileConfig& fresh = config.profiles.emplace_back();
  fresh.name = std::string(name);
  return fresh;
}

}  // namespace

ConfigLocations ConfigLocations::from_platform() {
  return ConfigLocations{platform::roaming_app_data_dir(), platform::home_dir()};
}

std::vector<std::string> credential_profile_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text::trim(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      names.emplace_back(line.substr(1, line.size() - 2));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return names;
}

Result<std::vector<std::string>> read_aws_credential_profiles(const ConfigLocations& where) {
  if (!where.home_dir) return fail(kNoHome);
  fs::path file = *where.home_dir / ".aws" / "credentials";
  if (!can_report_on(file)) return std::vector<std::string>{};
  constexpr const char* kUnreadable = "Failed to read AWS credentials file";
  auto text = platform::read_regular_file(
      file, {.max_bytes = kMaxCredentialsBytes, .null_device_is_empty = true});
  if (!text) return fail(kUnreadable, text.error());
  if (!*text) return std::vector<std::string>{};  // gone since it was looked at
  if (!text::is_valid_utf8(**text)) {
    return fail(kUnreadable, Error("Cannot read '" + file.string() + "': " + kNotUtf8));
  }
  return credential_profile_names(**text);
}

Result<std::vector<std::string>> read_aws_credential_profiles() {
  return read_aws_credential_profiles(ConfigLocations::from_platform());
}

void remove_bucket_config(std::vector<BucketConfig>& buckets, std::string_view name) {
  std::erase_if(buckets, [&](const BucketConfig& b) { return b.name == name; });
}

Result<ConfigStore> ConfigStore::load() {
  return load(ConfigLocations::from_platform());
}

Result<ConfigStore> ConfigStore::load(const ConfigLocations& where,
                                      std::chrono::milliseconds save_lock_wait) {
  std::optional<fs::path> dir;
  if (where.roaming_dir) {
    dir = *where.roaming_dir / "kel";
  } else if (where.home_dir) {
    dir = *where.home_dir / ".config" / "kel";
  } else {
    return fail(kNoHome);
  }
  if (auto made = create_private_dirs(*dir); !made) return fail(made.error());

  ConfigStore store;
  store.save_lock_wait_ = save_lock_wait;
  store.config_path = *dir / "config.json";
  if (can_report_on(store.config_path)) {
    auto text = read_config_bytes(store.config_path);
    if (!text) return fail(cannot_read_config(store.config_path, text.error().reason));
    if (!*text) {
      // Gone since it was looked at: as if it had not been there.
    } else if (!text::is_valid_utf8(**text)) {
      return fail(cannot_read_config(store.config_path, kNotUtf8));
    } else {
      store.last_seen_ = Fingerprint::of(**text);
      if (auto parsed = parse_config_in_place(std::move(**text))) {
        store.app_config = std::move(*parsed);
      } else {
        store.keep_invalid_file_ = true;
      }
    }
  }
  auto profiles = read_aws_credential_profiles(where);
  if (!profiles) return fail(profiles.error());
  store.aws_profiles = std::move(*profiles);
  return store;
}

ConfigStore::Fingerprint ConfigStore::Fingerprint::of(std::string_view text) {
  return {text.size(), std::hash<std::string_view>{}(text)};
}

fs::path ConfigStore::lock_path() const {
  return lock_beside(save_target(config_path));
}

Result<void> ConfigStore::save_change(const std::function<void(AppConfig&)>& change) {
  // The file's name comes first and the reason on a line of its own, so that a message box too
  // narrow for the whole line still shows both.
  const std::string not_saved = "Configuration not saved: '" + config_path.string() + "'";
  auto not_written = [&](const std::string& why) {
    return fail(not_saved + " cannot be written\n" + why);
  };
  // The file written and its lock are found once, so that both are of one target.
  const fs::path target = save_target(config_path);
  const fs::path lock_file = lock_beside(target);
  auto lock = lock_for_save(lock_file, save_lock_wait_);
  if (!lock) {
    return not_written("Cannot lock '" + lock_file.string() + "': " + lock.error().message());
  }
  if (!*lock) return fail(not_saved + " is being saved by another program");

  auto on_disk = read_config_bytes(config_path);
  if (!on_disk) return fail(not_saved + " cannot be read\n" + on_disk.error().reason);
  std::optional<Fingerprint> now;
  if (*on_disk) now = Fingerprint::of(**on_disk);
  if (now != last_seen_) {
    // Written by someone else since it was read: the change goes onto what is there now.
    AppConfig current;
    if (*on_disk) {
      auto parsed = parse_config_text(std::move(**on_disk));
      if (!parsed) {
        return fail(not_saved + " cannot be read as a configuration\n" + parsed.error().message());
      }
      current = std::move(*parsed);
    }
    app_config = std::move(current);
    last_seen_ = now;
    // The file ignored at load is gone: nothing of it is left to keep.
    keep_invalid_file_ = false;
  }

  // Made on a copy, so that a save that fails leaves the configuration as the file has it.
  AppConfig next = app_config;
  change(next);
  std::string text = serialize_config(next);
  if (keep_invalid_file_) {
    if (*on_disk) {
      fs::path bak = config_path;
      bak += ".bak";
      if (auto kept = replace_file(bak, **on_disk); !kept) {
        return not_written("Cannot keep it as '" + bak.string() + "': " + kept.error().message());
      }
    }
    keep_invalid_file_ = false;
  }
  if (auto written = replace_file(target, text); !written) {
    return not_written(written.error().message());
  }
  app_config = std::move(next);
  last_seen_ = Fingerprint::of(text);
  return {};
}

const ProfileConfig* ConfigStore::find_profile(std::string_view name) const {
  for (const auto& p : app_config.profiles) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

ProfileConfig* ConfigStore::find_profile(std::string_view name) {
  return profile_in(app_config, name);
}

std::vector<BucketConfig> ConfigStore::buckets_of(std::string_view profile) const {
  const ProfileConfig* p = find_profile(profile);
  return p ? p->buckets : std::vector<BucketConfig>{};
}

Result<void> ConfigStore::upsert_bucket(std::string_view profile, BucketConfig bucket) {
  return save_change([&](AppConfig& config) {
    ProfileConfig& p = profile_made_in(config, profile);
    auto it = std::ranges::find(p.buckets, bucket.name, &BucketConfig::name);
    if (it != p.buckets.end()) {
      *it = std::move(bucket);
    } else {
      p.buckets.push_back(std::move(bucket));
    }
  });
}

Result<void> ConfigStore::remove_bucket(std::string_view profile, std::string_view name) {
  return save_change([&](AppConfig& config) {
    if (ProfileConfig* p = profile_in(config, profile)) remove_bucket_config(p->buckets, name);
  });
}

Result<void> ConfigStore::set_profile_details(std::string_view profile,
                                              std::optional<std::string> description,
                                              std::optional<std::string> setup_script) {
  return save_change([&](AppConfig& config) {
    ProfileConfig& p = profile_made_in(config, profile);
    p.description = std::move(description);
    p.setup_script = std::move(setup_script);
  });
}

}  // namespace kel
