// Filtering and sorting of a panel's rows.
#include "models/list.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace kel {

// Indices 0 to 5 map onto the enumerators with the same values, so for example 7 gives NameAsc.
SortMode sort_mode_from_index(std::size_t index) {
  return index <= 5 ? static_cast<SortMode>(index) : SortMode::NameAsc;
}

// The pattern is cut at every "*": "r*t*.txt" gives "r", "t" and ".txt", while "*.txt" gives ""
// and ".txt". The first part must begin the name, the last must end it, and the middle ones are
// found left to right. Empty parts, which come from leading, trailing or repeated stars, are
// skipped. For "report.txt", "r" matches at the start and p becomes 1. "t" is then found at 5, so
// p becomes 6, and ".txt" still fits in the last 4 bytes and ends the name.
bool matches_wildcard(std::string_view name, std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      parts.push_back(pattern.substr(start));
      break;
    }
    parts.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  const std::size_t n = parts.size();
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view part = parts[i];
    if (part.empty()) continue;
    if (i == 0) {
      if (!name.starts_with(part)) return false;
      p = part.size();
    } else if (i == n - 1) {
      // The last part must end the name without overlapping what was matched before it.
      if (name.size() - p < part.size() || !name.ends_with(part)) return false;
    } else {
      // The earliest match is taken because it leaves the most room for the parts that follow.
      std::size_t at = name.find(part, p);
      if (at == std::string_view::npos) return false;
      p = at + part.size();
    }
  }
  return true;
}

namespace {

// An absent value sorts before any present one, and two absent values tie, which keeps the order
// strict. Swapping the arguments for a descending order puts absent values last.
template <class T>
bool absent_first_less(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a) return b.has_value();
  if (!b) return false;
  return *a < *b;
}

}  // namespace

// Rows that compare equal, such as names equal apart from case, return false both ways, so the
// stable sort keeps their input order.
bool EntryList::entry_less(const PanelEntry& a, const PanelEntry& b, SortMode mode) {
  // Two parent rows tie, which keeps the order strict.
  if (a.kind == EntryKind::Parent) return b.kind != EntryKind::Parent;
  if (b.kind == EntryKind::Parent) return false;
  switch (mode) {
    case SortMode::NameAsc:
      return text::to_lower(a.name) < text::to_lower(b.name);
    case SortMode::NameDesc:
      return text::to_lower(b.name) < text::to_lower(a.name);
    case SortMode::SizeAsc:
      return absent_first_less(a.size, b.size);
    case SortMode::SizeDesc:
      return absent_first_less(b.size, a.size);
    case SortMode::DateAsc:
      return absent_first_less(a.modified, b.modified);
    case SortMode::DateDesc:
      return absent_first_less(b.modified, a.modified);
  }
  return false;
}

void EntryList::set_entries(std::vector<PanelEntry> rows) {
  entries = std::move(rows);
  refresh();
}

// Only indices into entries are kept and sorted, never copies of the rows. The parent row skips
// every visibility and filter test.
void EntryList::refresh() {
  const SortMode mode = sort_mode;
  const bool by_name = mode == SortMode::NameAsc || mode == SortMode::NameDesc;
  // Each row's lower-case name is made once and serves both the filter and the name orders.
  std::vector<std::string> lower;
  // Lower-case names are made only when something reads them; otherwise lower stays empty and
  // lower[i] is never used.
  if (filter || by_name) lower.resize(entries.size());
  std::optional<std::string> lower_filter;
  if (filter) lower_filter = text::to_lower(*filter);

  std::vector<std::size_t> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PanelEntry& e = entries[i];
    if (e.kind != EntryKind::Parent) {
      if (e.kind == EntryKind::File && !show_files) continue;
      if (e.kind == EntryKind::Folder && !show_folders) continue;
      if (!lower.empty()) lower[i] = text::to_lower(e.name);
      // Both the name and the filter are lowered, so the filter ignores case.
      if (lower_filter && !matches_wildcard(lower[i], *lower_filter)) continue;
    }
    kept.push_back(i);
  }
  // With fewer than two rows there is nothing to order.
  if (kept.size() >= 2) {
    if (by_name) {
      // The order of entry_less, on the names lowered above.
      const bool desc = mode == SortMode::NameDesc;
      // The comparator gives the same result as entry_less but uses the names lowered once,
      // instead of lowering two names on every comparison.
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t x, std::size_t y) {
        bool xp = entries[x].kind == EntryKind::Parent, yp = entries[y].kind == EntryKind::Parent;
        if (xp || yp) return xp && !yp;
        return desc ? lower[y] < lower[x] : lower[x] < lower[y];
      });
    } else {
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t x, std::size_t y) {
        return entry_less(entries[x], entries[y], mode);
      });
    }
  }
  // visible is replaced as a whole, and visible_entry checks each index against entries.
  visible = std::move(kept);
}

}  // namespace kel
