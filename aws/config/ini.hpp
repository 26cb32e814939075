// Reader for the INI dialect of the AWS shared config and credentials files: "[name]" section
// lines, "key = value" properties, "#" and ";" comments at the start of a line or after
// whitespace, indented continuation lines, and nested sub-sections ("s3 =" followed by
// indented "endpoint_url = ..." lines). Lines that fit none of these are skipped, as the AWS
// tools skip them, so reading never fails.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kel::aws {

using IniProperties = std::map<std::string, std::string>;

struct IniSection {
  std::string name;                                  // the text between the brackets, trimmed
  IniProperties properties;                          // keys in lower case, values trimmed
  std::map<std::string, IniProperties> subsections;  // by the key of their empty parent property
};

// The sections in file order; a name that appears twice gives two entries.
std::vector<IniSection> parse_ini(std::string_view text);

}  // namespace kel::aws
