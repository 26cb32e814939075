/*
 * Exercises EntryList, the panel's row model, and the matches_wildcard function it filters with.
 * Rows go in through set_entries, which applies the current filter and sort mode straight away,
 * and refresh reapplies the filter and visibility flags after those fields change. The visible
 * sequence is read back through visible_entry and compared by name. Helpers build file, folder and
 * parent rows, and the tests cover case-insensitive and Unicode-aware filtering, the six sort
 * orders with missing sizes and dates, and how sort indices map to modes.
 */
#include "models/list.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

// Builds a local file row whose path is "/x/" plus the name. A given time becomes whole seconds
// with zero nanoseconds, and an omitted size or time stays empty so sorting treats it as missing.
PanelEntry file(std::string name, std::optional<std::uint64_t> size = std::nullopt,
                std::optional<std::int64_t> when = std::nullopt) {
  PanelEntry e;
  e.name = name;
  e.size = size;
  if (when) e.modified = UtcDateTime{*when, 0};
  e.data = entry_data::Local{"/x/" + name, false};
  e.kind = EntryKind::File;
  return e;
}

PanelEntry folder(std::string name, std::optional<std::int64_t> when = std::nullopt) {
  // Reuses the file builder, so a folder row has no size and carries the same local data,
  // differing only in kind.
  PanelEntry e = file(std::move(name), std::nullopt, when);
  e.kind = EntryKind::Folder;
  return e;
}

PanelEntry parent() {
  // The '..' row, which the filter always leaves shown and every sort order keeps first.
  return {std::nullopt, "..", entry_data::Name{".."}, std::nullopt, EntryKind::Parent};
}

std::vector<std::string> shown(const EntryList& list) {
  // Collects the names of the visible rows in display order through visible_entry rather than
  // entries, so both filtering and sorting show up in the result.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.visible.size(); ++i)
    names.push_back(list.visible_entry(i)->name);
  return names;
}

struct WildcardCase {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(Wildcard, Table) {
  // Without a '*', a pattern acts as a prefix: "abc" matches "abcdef" but not "xabc". '?' is an
  // ordinary character, and an empty pattern matches everything. A '*' cannot reuse a character
  // already matched, so "a" fails "a*a" while "aa" passes.
  const WildcardCase cases[] = {
      {"abcdef", "abc", true},  {"abc", "abc", true},         {"xabc", "abc", false},
      {"ab", "abc", false},     {"notes.txt", "*.txt", true}, {"txt.doc", "*.txt", false},
      {"abc", "a*", true},      {"bac", "a*", false},         {"xaby", "*ab*", true},
      {"xy", "*ab*", false},    {"anything", "*", true},      {"", "*", true},
      {"anything", "**", true}, {"anything", "", true},       {"ab", "a*b", true},
      {"axb", "a*b", true},     {"a", "a*b", false},          {"b", "a*b", false},
      {"a", "a*a", false},      {"aa", "a*a", true},          {"aba", "a*a", true},
      {"?x", "?", true},        {"x?", "?", false},           {"a.b.c", "a*.*c", true},
      {"abcbc", "a*bc", true},  {"abxc", "a*b*c", true},      {"acb", "a*b*c", false},
      {"ab", "a**b", true},     {"aXbYc", "*X*Y*", true},     {"aYbXc", "*X*Y*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_wildcard(c.name, c.pattern), c.matches)
        << "name '" << c.name << "' pattern '" << c.pattern << "'";
  }
}

TEST(EntryListFilter, CaseInsensitiveAndParentAlwaysShown) {
  EntryList list;
  list.set_entries({parent(), file("notes.txt"), file("OLD.Txt"), file("txt.doc"), folder("docs")});
  // Case is ignored on both sides, so "*.TXT" keeps "OLD.Txt".
  list.filter = "*.TXT";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"..", "notes.txt", "OLD.Txt"}));
  // A filter that matches nothing still leaves the '..' row.
  list.filter = "zzz";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{".."}));
  list.filter = "d";  // a folder is filtered by its name like a file
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"..", "docs"}));
}

TEST(EntryListFilter, UnicodeLowerCase) {
  EntryList list;
  list.set_entries({file("ΣΟΦΟΣ"), file("ΣΟΦΟΣ.txt"), file("İstanbul"), file("Ärger")});
  // A capital sigma at the end of a word lowers to the final form; before ".txt" it does not.
  list.filter = "*ς";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"ΣΟΦΟΣ"}));
  list.filter = "*Σ.TXT";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"ΣΟΦΟΣ.txt"}));
  list.filter = "äR";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"Ärger"}));
  list.filter = "i\xcc\x87st";  // "İ" lowers to "i" and a combining dot
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"İstanbul"}));
}

TEST(EntryListFilter, VisibilityFlags) {
  EntryList list;
  list.set_entries({parent(), file("a"), folder("b")});
  // Hiding files keeps folders and the parent; hiding folders keeps files and the parent.
  list.show_files = false;
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"..", "b"}));
  list.show_files = true;
  list.show_folders = false;
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{"..", "a"}));
}

TEST(EntryListFilter, EmptyListsAndLoneParent) {
  EntryList list;
  // A fresh list shows nothing, a lone parent survives any filter, and visible_entry past the end
  // returns nullptr.
  EXPECT_TRUE(list.visible.empty());
  list.set_entries({parent()});
  list.filter = "x";
  list.refresh();
  EXPECT_EQ(shown(list), (std::vector<std::string>{".."}));
  EXPECT_EQ(list.visible_entry(1), nullptr);
}

struct SortCase {
  SortMode mode;
  std::vector<std::string> order;
};

TEST(EntryListSort, SixOrders) {
  // Listing order: folders first by byte order, then files, as the listings deliver them.
  std::vector<PanelEntry> rows = {
      folder("b", 300),       folder("Z", 100),     parent(),
      file("a.txt", 10, 200), file("C.txt", 5, 50), file("A.txt", 10, std::nullopt),
      file("d", 0, 400),
  };
  // Ties keep listing order in both directions: "a.txt" precedes "A.txt" in both NameAsc and
  // NameDesc, so descending is not a plain reversal. Missing values rank lowest. Size-less folders
  // b and Z lead SizeAsc ahead of d's 0 bytes and trail SizeDesc. Undated A.txt is first in
  // DateAsc and last in DateDesc.
  const SortCase cases[] = {
      {SortMode::NameAsc, {"..", "a.txt", "A.txt", "b", "C.txt", "d", "Z"}},
      {SortMode::NameDesc, {"..", "Z", "d", "C.txt", "b", "a.txt", "A.txt"}},
      {SortMode::SizeAsc, {"..", "b", "Z", "d", "C.txt", "a.txt", "A.txt"}},
      {SortMode::SizeDesc, {"..", "a.txt", "A.txt", "C.txt", "d", "b", "Z"}},
      {SortMode::DateAsc, {"..", "A.txt", "C.txt", "Z", "a.txt", "b", "d"}},
      {SortMode::DateDesc, {"..", "d", "b", "a.txt", "Z", "C.txt", "A.txt"}},
  };
  for (const auto& c : cases) {
    EntryList list;
    list.sort_mode = c.mode;
    // sort_mode is set before set_entries, which sorts the rows as they arrive without a refresh
    // call.
    list.set_entries(rows);
    EXPECT_EQ(shown(list), c.order) << "mode " << static_cast<int>(c.mode);
  }
}

TEST(EntryListSort, NameOrderIsLowerCaseBytesWithPrefixFirst) {
  EntryList list;
  list.set_entries({file("ab"), file("a"), file("B"), file("é"), file("_x")});
  // Lower-casing puts "B" after "ab" and leaves "_" (0x5F) before "a" (0x61). A prefix sorts
  // before its longer names, and "é" starts with a byte above ASCII, so it sorts last.
  EXPECT_EQ(shown(list), (std::vector<std::string>{"_x", "a", "ab", "B", "é"}));
}

TEST(EntryListSort, DatesCompareNanosecondsToo) {
  PanelEntry late = file("late");
  late.modified = UtcDateTime{100, 5};
  PanelEntry early = file("early");
  early.modified = UtcDateTime{100, 1};
  EntryList list;
  list.sort_mode = SortMode::DateAsc;
  // With equal seconds the nanoseconds decide, so 1 comes before 5.
  list.set_entries({late, early});
  EXPECT_EQ(shown(list), (std::vector<std::string>{"early", "late"}));
}

TEST(EntryList, SetEntriesKeepsFilterAndSort) {
  EntryList list;
  list.filter = "a";
  list.sort_mode = SortMode::NameDesc;
  list.set_entries({file("ab"), file("b"), file("aa")});
  // The first set_entries applies both the filter "a" and the descending order.
  EXPECT_EQ(shown(list), (std::vector<std::string>{"ab", "aa"}));
  // The new rows replace the old ones entirely, and the filter and order carry over.
  list.set_entries({file("a1"), file("a2")});
  EXPECT_EQ(shown(list), (std::vector<std::string>{"a2", "a1"}));
  ASSERT_TRUE(list.filter);
  EXPECT_EQ(list.entries.size(), 2u);
}

TEST(SortModeIndex, PastTheLastOrderIsNameAsc) {
  // Index 3 gives SizeDesc and index 5 gives DateDesc; indices past the last mode, such as 6 or
  // 1000, fall back to NameAsc.
  EXPECT_EQ(sort_mode_from_index(3), SortMode::SizeDesc);
  EXPECT_EQ(sort_mode_from_index(5), SortMode::DateDesc);
  EXPECT_EQ(sort_mode_from_index(6), SortMode::NameAsc);
  EXPECT_EQ(sort_mode_from_index(1000), SortMode::NameAsc);
}

}  // namespace
}  // namespace kel
