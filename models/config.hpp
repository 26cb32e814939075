// kel's own settings: profiles and their buckets in "config.json", and the profile names of the
// AWS credentials file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace kel {

struct BucketConfig {
  std::string name;
  std::vector<std::string> role_chain;
  std::string region;
  std::optional<std::string> description;
  std::optional<std::string> base_prefix;
  std::optional<std::string> endpoint_url;
  std::optional<bool> path_style;
  bool operator==(const BucketConfig&) const = default;
};

struct ProfileConfig {
  std::string name;
  std::vector<BucketConfig> buckets;
  std::optional<std::string> setup_script;
  std::optional<std::string> description;
  bool operator==(const ProfileConfig&) const = default;
};

struct AppConfig {
  std::vector<ProfileConfig> profiles;
  bool operator==(const AppConfig&) const = default;
};

// The region of a bucket whose configuration names none.
std::string default_region();

// The text of "config.json" for a configuration (byte-exact layout, no final newline).
std::string serialize_config(const AppConfig& config);
// Parses the text of "config.json"; an error for any text that breaks the format.
Result<AppConfig> parse_config(std::string_view text);
// Spare capacity past the end of a string that lets parse_config_in_place read it in place.
inline constexpr std::size_t kConfigTextPadding = 64;
// parse_config without copying the text first, when its string has kConfigTextPadding bytes of
// spare capacity (otherwise it is copied); the text is let go as soon as it has been read.
Result<AppConfig> parse_config_in_place(std::string text);

// Section names of an AWS credentials file, in file order, duplicates kept.
std::vector<std::string> credential_profile_names(std::string_view text);

// Where the store looks; each folder is none when it cannot be determined.
struct ConfigLocations {
  std::optional<std::filesystem::path> roaming_dir;  // the configuration folder's parent
  std::optional<std::filesystem::path> home_dir;     // holds ".aws/credentials"
  static ConfigLocations from_platform();
};

// The profile names of the credentials file in the home folder.
Result<std::vector<std::string>> read_aws_credential_profiles(const ConfigLocations& where);
Result<std::vector<std::string>> read_aws_credential_profiles();

// Removes every bucket of that name from the list.
void remove_bucket_config(std::vector<BucketConfig>& buckets, std::string_view name);

class ConfigStore {
 public:
  // How long a save waits for another one to end before it is refused, unless told otherwise.
  static constexpr std::chrono::milliseconds kSaveLockWait = std::chrono::seconds(5);

  static Result<ConfigStore> load();
  // The store's saves wait up to `save_lock_wait` for another one to end.
  static Result<ConfigStore> load(const ConfigLocations& where,
                                  std::chrono::milliseconds save_lock_wait = kSaveLockWait);

  // Makes `change` on the configuration and writes the whole of it: to a temporary file beside
  // the file, flushed, then renamed over it. A file that was ignored as invalid at load is first
  // kept as "config.json.bak". When the file is no longer what this store last read or wrote
  // (another kel, an editor), it is read again and the change is made on what it holds, which
  // becomes the configuration; when it can no longer be read as one, the save is refused with
  // an error that names it, and nothing is written. From before that read to the rename the
  // save holds an exclusive lock on a lock file beside the file it writes (the target of a
  // config.json that is a symbolic link), named as that file with ".lock" after it: made 0600 by
  // the first save, and left there. So two saves of one file, in one program or in two, through
  // one path or through two links, never overlap; one that cannot have the lock within
  // save_lock_wait() is refused. A lock file that is a symbolic link is never followed, and one
  // that is not a regular file or has other links is never used: the save is refused naming it.
  // A lock file that another program removes or replaces while a save waits for it is locked
  // again as the name then finds it, within the same wait. Every error starts "Configuration not
  // saved: '<the file>'". A save that fails leaves the file as it was; a failed write leaves the
  // configuration as the save read the file, and a save refused at the lock or at that read
  // leaves it as it was.
  Result<void> save_change(const std::function<void(AppConfig&)>& change);
  std::chrono::milliseconds save_lock_wait() const { return save_lock_wait_; }
  // The file the saves lock: "<the file they write>.lock", beside it.
  std::filesystem::path lock_path() const;

  const ProfileConfig* find_profile(std::string_view name) const;
  ProfileConfig* find_profile(std::string_view name);
  std::vector<BucketConfig> buckets_of(std::string_view profile) const;

  // The changes the forms save, each through save_change.
  // Replaces the profile's first bucket of the same name in place, or appends it; adds the
  // profile when it does not exist.
  Result<void> upsert_bucket(std::string_view profile, BucketConfig bucket);
  // Removes every bucket of that name from the profile; a profile that does not exist stays so.
  Result<void> remove_bucket(std::string_view profile, std::string_view name);
  // Sets the profile's description and setup script; adds the profile when it does not exist.
  Result<void> set_profile_details(std::string_view profile, std::optional<std::string> description,
                                   std::optional<std::string> setup_script);

  std::filesystem::path config_path;
  AppConfig app_config;
  std::vector<std::string> aws_profiles;

 private:
  // Tells whether the file still holds the bytes it held: its size and a hash of them.
  struct Fingerprint {
    std::size_t size = 0;
    std::size_t hash = 0;
    static Fingerprint of(std::string_view text);
    bool operator==(const Fingerprint&) const = default;
  };

  // What the file held when this store last read or wrote it; none when there was no file.
  std::optional<Fingerprint> last_seen_;
  // Set when the file found at load was invalid and has not been kept aside yet.
  bool keep_invalid_file_ = false;
  std::chrono::milliseconds save_lock_wait_ = kSaveLockWait;
};

}  // namespace kel
