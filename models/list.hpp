// A panel's rows: all of them as built, and the positions of the shown ones after the wildcard
// filter and the sort order, rebuilt from scratch after every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/entry.hpp"

namespace kel {

enum class SortMode : std::uint8_t {
  NameAsc = 0,
  NameDesc = 1,
  SizeAsc = 2,
  SizeDesc = 3,
  DateAsc = 4,
  DateDesc = 5,
};

// The sort order of a sort-dialog row; rows past the last order give NameAsc.
SortMode sort_mode_from_index(std::size_t index);

// "*" matches any run of bytes; every other byte, "?" included, stands for itself. A pattern
// without "*" tests the beginning of the name.
bool matches_wildcard(std::string_view name, std::string_view pattern);

class EntryList {
 public:
  EntryList() { refresh(); }

  // Takes the new rows and rebuilds; filter, visibility and sort order stay.
  void set_entries(std::vector<PanelEntry> rows);
  void refresh();

  // True when row a is shown before row b under `mode` (the parent row leads every order).
  static bool entry_less(const PanelEntry& a, const PanelEntry& b, SortMode mode);

  // The row shown at screen position i, or none when i or its index is out of range.
  const PanelEntry* visible_entry(std::size_t i) const {
    if (i >= visible.size() || visible[i] >= entries.size()) return nullptr;
    return &entries[visible[i]];
  }

  std::vector<PanelEntry> entries;
  std::vector<std::size_t> visible;
  std::optional<std::string> filter;
  bool show_files = true;
  bool show_folders = true;
  SortMode sort_mode = SortMode::NameAsc;
};

}  // namespace kel
