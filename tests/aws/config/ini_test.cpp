// The INI dialect of the shared AWS files, as a table of inputs and what they read as.
#include "aws/config/ini.hpp"

#include <gtest/gtest.h>

namespace kel::aws {
namespace {

// Sections as "[name]" lines followed by "key=value" and "parent.key=value" lines.
std::string dump(const std::vector<IniSection>& sections) {
  // Properties of each section come before its sub-sections; the expected strings rely on keys
  // coming out sorted, e.g. "j=w" before "k=v" although the input lists k first.
  std::string out;
  for (const auto& s : sections) {
    out += "[" + s.name + "]\n";
    for (const auto& [k, v] : s.properties) out += k + "=" + v + "\n";
    // Sub-section keys are written after all plain properties with a "parent." prefix, so "s3 ="
    // over an indented block gives "s3=" and then lines like "s3.endpoint_url=...".
    for (const auto& [parent, sub] : s.subsections) {
      for (const auto& [k, v] : sub) out += parent + "." + k + "=" + v + "\n";
    }
  }
  return out;
}

// An input text and its expected dump, with a label naming the rule the row shows.
struct IniCase {
  const char* what;
  const char* text;
  const char* expected;
};

// GoogleTest uses this to label a failing row by its description rather than by its bytes.
void PrintTo(const IniCase& c, std::ostream* os) {
  *os << c.what;
}

class IniTable : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniTable, ReadsAsTheAwsToolsDo) {
  EXPECT_EQ(dump(parse_ini(GetParam().text)), GetParam().expected) << GetParam().what;
}

// "a property at column 0 ends the sub-section": "b = 2" closes s3's block, so the indented "c =
// 3" that follows is a continuation of b's value, joined with a newline and kept as written,
// giving "b=2\nc = 3". "k = ;gone" yields an empty value, yet "k=a;b" keeps its ';' because no
// whitespace comes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniTable,
    ::testing::Values(
        IniCase{"plain sections", "[default]\nregion = eu-west-1\n[profile a]\nk=v\n",
                "[default]\nregion=eu-west-1\n[profile a]\nk=v\n"},
        IniCase{"blanks around names, keys and values", "[  profile a  ]\n  \nkey\t=  v 1  \n",
                "[profile a]\nkey=v 1\n"},
        IniCase{"keys are case-insensitive, values keep their case", "[a]\nRegion = EU\n",
                "[a]\nregion=EU\n"},
        IniCase{"CRLF line ends", "[a]\r\nk = v\r\nx=y\r\n", "[a]\nk=v\nx=y\n"},
        IniCase{"comment lines", "# top\n; top\n[a]\n# k = no\n;k=no\nk = v\n", "[a]\nk=v\n"},
        IniCase{"comments after whitespace end a value", "[a]\nk = v # note\nj = w\t; note\n",
                "[a]\nj=w\nk=v\n"},
        IniCase{"# and ; inside a value are kept", "[a]\nurl = http://h/p#frag\nk=a;b\n",
                "[a]\nk=a;b\nurl=http://h/p#frag\n"},
        IniCase{"a comment right after = leaves an empty value", "[a]\nk = ;gone\n", "[a]\nk=\n"},
        IniCase{"comment after a section line", "[a] # the a profile\nk=v\n", "[a]\nk=v\n"},
        IniCase{"junk after a section line drops the section", "[a] junk\nk=v\n[b]\nj=w\n",
                "[b]\nj=w\n"},
        IniCase{"unclosed section line drops the section", "[a\nk=v\n[b]\nj=w\n", "[b]\nj=w\n"},
        IniCase{"properties before any section are dropped", "k=v\n[a]\nj=w\n", "[a]\nj=w\n"},
        IniCase{"lines without = are dropped", "[a]\njunk\nk=v\n= nokey\n", "[a]\nk=v\n"},
        IniCase{"later values win", "[a]\nk=1\nk=2\n", "[a]\nk=2\n"},
        IniCase{"the value keeps a second =", "[a]\nk = a=b\n", "[a]\nk=a=b\n"},
        IniCase{"indented lines continue a value", "[a]\nk = one\n  two\n\tthree\n",
                "[a]\nk=one\ntwo\nthree\n"},
        IniCase{"indented lines under an empty value are a sub-section",
                "[services s]\ns3 =\n  endpoint_url = http://localhost:9000 # local\n"
                "  addressing_style=path\nsts =\n endpoint_url=http://h\n",
                "[services s]\ns3=\nsts=\ns3.addressing_style=path\n"
                "s3.endpoint_url=http://localhost:9000\nsts.endpoint_url=http://h\n"},
        IniCase{"a comment line inside a sub-section is skipped",
                "[s]\ns3 =\n  # note\n  endpoint_url = u\n", "[s]\ns3=\ns3.endpoint_url=u\n"},
        IniCase{"a property at column 0 ends the sub-section",
                "[s]\ns3 =\n  a = 1\nb = 2\n  c = 3\n", "[s]\nb=2\nc = 3\ns3=\ns3.a=1\n"},
        IniCase{"indented text with no property above is dropped", "[a]\n  k = v\n", "[a]\n"},
        IniCase{"a repeated section gives two entries", "[a]\nk=1\n[a]\nj=2\n",
                "[a]\nk=1\n[a]\nj=2\n"},
        IniCase{"byte order mark", "\xEF\xBB\xBF[a]\nk=v\n", "[a]\nk=v\n"},
        IniCase{"no final newline", "[a]\nk=v", "[a]\nk=v\n"}));

}  // namespace
}  // namespace kel::aws
