// Panel construction and the scroll rule.
#include "models/panel.hpp"

#include "platform/paths.hpp"

namespace kel {

// A selection above the window becomes its top row. One below the window becomes its last row, so
// selected 12 with height 10 gives 3. A height of 0 gives 0.
std::size_t scroll_into_view(std::size_t selected, std::size_t scroll, std::size_t height) {
  if (selected < scroll) return selected;
  if (selected >= scroll + height) {
    if (height == 0 || selected + 1 < height) return 0;
    return selected - (height - 1);
  }
  return scroll;
}

Panel Panel::at_current_dir() {
  Panel p;
  p.location = location::Local{platform::current_dir().value_or("/")};
  return p;
}

}  // namespace kel
