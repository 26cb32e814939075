// The pending directory copy: what F5 on a folder asked for, kept from the prompt that asks for
// its destination until the Enter that runs it or the key that cancels the prompt. It lives in
// one process-wide mutex, outside the application state, so that both the prompt code here and
// the directory copy above can reach it.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace kel {

namespace dir_copy_state {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct LocalCopy {
  std::filesystem::path source_dir;
  std::filesystem::path target_dir;
  bool operator==(const LocalCopy&) const = default;
};
struct Upload {
  std::filesystem::path source_dir;
  std::string dest_profile;
  std::string dest_bucket;
  bool operator==(const Upload&) const = default;
};
struct Download {
  std::string source_profile;
  std::string source_bucket;
  std::string source_prefix;
  std::filesystem::path target_dir;
  bool operator==(const Download&) const = default;
};
struct S3Copy {
  std::string source_profile;
  std::string source_bucket;
  std::string source_prefix;
  std::string dest_profile;
  std::string dest_bucket;
  bool operator==(const S3Copy&) const = default;
};
}  // namespace dir_copy_state

using DirCopyState =
    std::variant<dir_copy_state::Idle, dir_copy_state::LocalCopy, dir_copy_state::Upload,
                 dir_copy_state::Download, dir_copy_state::S3Copy>;

// The three exchanges with the pending value; each is a plain move under the lock.
void store_dir_copy_state(DirCopyState pending);
DirCopyState take_dir_copy_state();
void clear_dir_copy_state();

// A look at the pending value without taking it, for tests and checks.
DirCopyState peek_dir_copy_state();

}  // namespace kel
