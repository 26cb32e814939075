// The INI reader of the shared config and credentials files.
#include "aws/config/ini.hpp"

#include <optional>

#include "aws/config/text_util.hpp"

namespace kel::aws {

namespace {

using config_internal::to_lower;
using config_internal::trim;

// Only space and tab count as blank, both for indentation and for the whitespace a comment marker
// must follow.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A value loses everything from a "#" or ";" that follows whitespace.
std::string_view strip_comment(std::string_view raw) {
  // Starts at 1 because a marker needs a character before it. "us-west-2 # note" is cut to
  // "us-west-2 ", which the caller trims, while "a#b" stays whole.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if ((raw[i] == '#' || raw[i] == ';') && is_blank(raw[i - 1])) return raw.substr(0, i);
  }
  return raw;
}

struct Property {
  std::string key;
  std::string value;
};

std::optional<Property> split_property(std::string_view line) {
  // The first "=" splits the line, so a value may itself hold "=". For example, "Region =
  // us-west-2 ; x" gives key "region" and value "us-west-2".
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return Property{to_lower(key), std::string(trim(strip_comment(line.substr(eq + 1))))};
}

}  // namespace

std::vector<IniSection> parse_ini(std::string_view text) {
  // A UTF-8 byte order mark at the start is dropped so that a first line "[default]" is still seen
  // as a section header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<IniSection> sections;
  IniSection* current = nullptr;  // null after a malformed section line: its lines are dropped
  std::string last_key;           // the property that indented lines belong to

  std::size_t start = 0;
  // The "<=" lets a last line without a newline be read. After a final newline it yields one empty
  // line, which is skipped.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::string_view body = trim(line);
    // Blank and comment lines are skipped before the indentation test and leave last_key alone, so
    // they do not end a run of continuation lines.
    if (body.empty() || body.front() == '#' || body.front() == ';') continue;

    if (is_blank(line.front())) {
      // An indented line belongs to the property above it.
      if (current == nullptr || last_key.empty()) continue;
      std::string& parent = current->properties[last_key];
      // A parent with no value, or one that already has a sub-section, takes "key = value" lines
      // into the sub-section: "s3 =" then "  endpoint_url = x" gives
      // subsections["s3"]["endpoint_url"] = "x", and lines without "=" are dropped. A parent with
      // a value gets the line appended after a newline.
      if (parent.empty() || current->subsections.contains(last_key)) {
        if (auto sub = split_property(body)) {
          current->subsections[last_key][sub->key] = sub->value;
        }
      } else {
        parent += '\n';
        parent += body;
      }
      continue;
    }

    // Any non-indented line ends the property that continuation lines would join.
    last_key.clear();
    if (line.front() == '[') {
      auto close = line.find(']');
      std::string_view rest =
          close == std::string_view::npos ? std::string_view{} : trim(line.substr(close + 1));
      // Only a comment may follow "]". "[a] b", or a line with no "]", leaves current null, so the
      // lines under it are dropped until the next good header.
      if (close == std::string_view::npos ||
          (!rest.empty() && rest.front() != '#' && rest.front() != ';')) {
        current = nullptr;
        continue;
      }
      sections.push_back(IniSection{std::string(trim(line.substr(1, close - 1))), {}, {}});
      // push_back may move the earlier sections, but current is only ever taken from back() right
      // after a push.
      current = &sections.back();
      continue;
    }

    // Properties before the first section header are dropped.
    if (current == nullptr) continue;
    auto prop = split_property(line);
    if (!prop) continue;
    current->properties[prop->key] = prop->value;
    // A later "key = value" replaces any nested block given earlier under the same key.
    current->subsections.erase(prop->key);
    last_key = prop->key;
  }
  return sections;
}

}  // namespace kel::aws
