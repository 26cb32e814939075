// One of the two panels: its rows, its location, its optional bucket connection and the
// selection with the window of rows in view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "models/entry.hpp"
#include "models/list.hpp"

namespace kel {

class S3Manager;

// The first shown row after the selection moved, keeping the selection inside a window of
// `height` rows.
std::size_t scroll_into_view(std::size_t selected, std::size_t scroll, std::size_t height);

struct Panel {
  EntryList list;
  std::shared_ptr<S3Manager> connection;  // present only while the panel works in a bucket
  PanelLocation location;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::size_t page_height = 10;
  // Raised whenever the location or the connection changes, so that work started for what the
  // panel showed before (a listing) can tell that it no longer applies.
  std::uint64_t generation = 0;

  // A panel on the process working folder ("/" when it cannot be determined), without rows.
  static Panel at_current_dir();

  void keep_selection_in_view() { scroll = scroll_into_view(selected, scroll, page_height); }

  void set_location(PanelLocation where) {
    location = std::move(where);
    ++generation;
  }
  void set_connection(std::shared_ptr<S3Manager> c) {
    connection = std::move(c);
    ++generation;
  }
};

}  // namespace kel
