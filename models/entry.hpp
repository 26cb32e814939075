// The rows a panel shows and the locations a panel can show.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "models/config.hpp"

namespace kel {

// A UTC point in time, whole seconds since 1970 plus nanoseconds; ordered by calendar date,
// then second of the day, then nanoseconds, which is the order of the total.
struct UtcDateTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcDateTime&) const = default;

  std::int64_t days_since_epoch() const;  // floor(seconds / 86400)
  std::uint32_t second_of_day() const;    // 0 .. 86399
};

enum class EntryKind : std::uint8_t { Folder = 0, File = 1, Parent = 2 };

namespace entry_data {
struct Mode {
  std::string id;  // "s3" or "local"
  bool operator==(const Mode&) const = default;
};
struct Drive {
  std::filesystem::path path;  // a root, or ".."
  bool operator==(const Drive&) const = default;
};
struct Name {
  std::string name;  // a profile name, or ".."
  bool operator==(const Name&) const = default;
};
// Shared, so that a long bucket list does not make every row of every list as large as a
// whole configuration.
struct Bucket {
  explicit Bucket(BucketConfig c) : shared(std::make_shared<const BucketConfig>(std::move(c))) {}
  const BucketConfig& config() const { return *shared; }
  bool operator==(const Bucket& other) const { return config() == other.config(); }
  std::shared_ptr<const BucketConfig> shared;
};
struct S3Object {
  std::string key;        // the full key; a folder's full common prefix ends in "/"
  std::int64_t size = 0;  // 0 for a folder
  bool operator==(const S3Object&) const = default;
};
struct Local {
  std::filesystem::path path;
  bool is_dir = false;
  bool operator==(const Local&) const = default;
};
}  // namespace entry_data

using PanelEntryData = std::variant<entry_data::Mode, entry_data::Drive, entry_data::Name,
                                    entry_data::Bucket, entry_data::S3Object, entry_data::Local>;

struct PanelEntry {
  std::optional<std::uint64_t> size;
  std::string name;
  PanelEntryData data;
  std::optional<UtcDateTime> modified;
  EntryKind kind = EntryKind::File;
};

namespace location {
struct SelectMode {
  bool operator==(const SelectMode&) const = default;
};
struct Drives {
  bool operator==(const Drives&) const = default;
};
struct Profiles {
  bool operator==(const Profiles&) const = default;
};
struct Buckets {
  std::string profile;
  bool operator==(const Buckets&) const = default;
};
struct S3 {
  std::string profile;
  std::string bucket;
  std::string prefix;  // empty for the top of the bucket
  bool operator==(const S3&) const = default;
};
struct Local {
  std::filesystem::path path;
  bool operator==(const Local&) const = default;
};
}  // namespace location

using PanelLocation = std::variant<location::SelectMode, location::Drives, location::Profiles,
                                   location::Buckets, location::S3, location::Local>;

}  // namespace kel
