// The temporary file that a download or a local copy writes beside its destination before it
// is renamed onto it: made exclusively under a name no other file holds, so that a file kel did
// not make is never truncated, replaced or removed, and named for the termination handler for
// as long as it exists.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace kel {

// Names a temporary file while it may exist, so that a termination signal can remove it
// before the process ends. A full table (more writers at once than it holds) or an over-long
// path leaves the file unnamed, and its writer still removes it on failure as always.
class PartFileRegistration {
 public:
  PartFileRegistration() noexcept = default;
  // Names `path`, a file that exists now.
  explicit PartFileRegistration(const std::string& path) noexcept;
  ~PartFileRegistration();
  PartFileRegistration(const PartFileRegistration&) = delete;
  PartFileRegistration& operator=(const PartFileRegistration&) = delete;

  // Creates `name` in the open folder `folder` exclusively, never through a link, and names it
  // as `path` once it exists. A signal meanwhile finds it either named or not made, so the
  // handler never removes a file of that name that someone else made. The new descriptor, or
  // -1 with errno set.
  int create(int folder, const std::string& name, const std::string& path, mode_t mode) noexcept;

 private:
  int slot_ = -1;
};

// Removes every temporary file named now. Async-signal-safe: for the termination handler.
void remove_registered_part_files() noexcept;

// One temporary file: removed when it goes out of scope unless it was renamed onto the
// destination.
class PartFile {
 public:
  // `folder` is the destination's open folder, which the caller keeps open while this lives;
  // `path` is the destination's path, of which the temporary file's path is made for the
  // termination handler.
  PartFile(int folder, std::string name, std::string path);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Makes the file under the first free name of "name.kel-part", "name.1.kel-part",
  // "name.2.kel-part", ...; where one of them would be too long for the folder, the name is
  // cut short between two characters and marked with "~" ("nam~.kel-part", "na~.1.kel-part").
  Result<void> create(mode_t mode);
  // Starts over from an empty file.
  Result<void> truncate();
  Result<void> write(std::span<const char> bytes);
  // Gives the file `mode` when one is given, makes every byte durable and renames the file onto
  // the destination, replacing a file or a link of that name (never writing through it). A stop
  // asked by the time the rename would be made fails it with "Transfer cancelled": the
  // destination is then left as it was, and the file is removed with this object.
  Result<void> commit(std::optional<mode_t> mode = std::nullopt, std::stop_token stop = {});

  // The name the file was made with.
  const std::string& temporary_name() const { return temporary_; }

 private:
  int folder_;
  std::string name_;
  std::string path_;
  std::string temporary_;
  PartFileRegistration registered_;
  platform::UniqueFd fd_;
  bool created_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t handed_to_disk_ = 0;
};

}  // namespace kel
