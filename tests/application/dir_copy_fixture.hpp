// What the directory-copy tests share: an application state on a throw-away home folder, panels
// put on local folders or S3 prefixes, the event loop to press keys through, and a small tree of
// awkward files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/dir_copy_state.hpp"
#include "tests/app/gateway_fixture.hpp"
#include "tests/application/loop_driver.hpp"

namespace kel::testing {

namespace fs = std::filesystem;

// Bytes no text routine would pass through unchanged.
inline std::string pattern(std::size_t size, unsigned seed = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3 + seed) % 256);
  return s;
}

// Three levels below the folder: empty, one-byte and just-past-single-request files, a name
// with a space and one in UTF-8. Relative path to content.
inline std::map<std::string, std::string> awkward_tree() {
  return {
      {"empty.bin", ""},
      {"one.bin", "x"},
      {"b/big.bin", pattern(5'242'881)},
      {"b/c/with space.txt", "space\n"},
      {"b/c/ünïcöde €.txt", "utf-8\n"},
  };
}

template <class Base>
class DirCopyTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    clear_dir_copy_state();
    local_ = this->root_ / "local";
    other_ = this->root_ / "other";
    fs::create_directories(local_);
    fs::create_directories(other_);
  }
  void TearDown() override {
    clear_dir_copy_state();
    Base::TearDown();
  }

  void write_tree(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::create_directories(folder);
    for (const auto& [name, data] : files) this->write(folder / name, data);
  }
  // Every regular file below the folder, by relative path, with its content.
  std::map<std::string, std::string> read_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file() && !e.is_symlink()) {
        out[fs::relative(e.path(), folder).string()] = this->read(e.path());
      }
    }
    return out;
  }

  // Both panels on local folders, the left one active.
  static AppState local_state(const fs::path& left, const fs::path& right) {
    AppState s;
    Base::show_local(s.left_panel, left);
    Base::show_local(s.right_panel, right);
    s.active_panel = 0;
    return s;
  }

  // An S3 panel at `prefix` whose rows are the given folder keys (each ending in "/"), as a
  // listing of that prefix would name them.
  static void show_s3_folders(Panel& p, const std::string& bucket, const std::string& prefix,
                              const std::vector<std::string>& folder_keys) {
    p.set_location(location::S3{"default", bucket, prefix});
    std::vector<PanelEntry> rows;
    for (const std::string& key : folder_keys) {
      std::string name = key.substr(prefix.size());
      if (name.size() > 1 && name.ends_with('/')) name.pop_back();
      rows.push_back(PanelEntry{std::nullopt, name, entry_data::S3Object{key, 0}, std::nullopt,
                                EntryKind::Folder});
    }
    p.list.set_entries(std::move(rows));
    p.selected = 0;
  }

  static std::size_t count_status(const AppState& s, std::size_t index) {
    std::size_t n = 0;
    for (const auto& op : s.file_operations) n += op.status.index() == index;
    return n;
  }

  LoopDriver loop_;
  fs::path local_, other_;
};

}  // namespace kel::testing
