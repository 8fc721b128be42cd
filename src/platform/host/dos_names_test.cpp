// The DOS matching rules of the directory search, as a table of patterns,
// names and whether they match.
#include "platform/host/dos_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct NameCase {
  const char* pattern;
  const char* name;
  bool matches;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) {
  return out << '"' << c.pattern << "\" " << (c.matches ? "matches" : "misses") << " \"" << c.name
             << '"';
}

// A test name that spells the pattern and the name out: "*" Star, "?" Any,
// "." Dot, letters and digits as they are, other characters dropped.
std::string spelled(const char* text) {
  std::string name;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '*')
      name += "Star";
    else if (*c == '?')
      name += "Any";
    else if (*c == '.')
      name += "Dot";
    else if (std::isalnum(static_cast<unsigned char>(*c)))
      name.push_back(*c);
  }
  return name;
}

std::string case_name(const ::testing::TestParamInfo<NameCase>& info) {
  return spelled(info.param.pattern) + (info.param.matches ? "_Matches_" : "_Misses_") +
         spelled(info.param.name) + "_" + std::to_string(info.index);
}

class DosNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DosNames, MatchAsTheTableSays) {
  const NameCase& c = GetParam();
  EXPECT_EQ(pc::internal::dos_name_matches(c.pattern, c.name), c.matches) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DosNames,
    ::testing::Values(
        // "*.*" is every name, with or without a dot.
        NameCase{"*.*", "O1234", true}, NameCase{"*.*", "PART.NC", true},
        NameCase{"*.*", "archive.tar.gz", true}, NameCase{"*.*", "trailing.", true},
        // "*." is the names without an extension.
        NameCase{"*.", "O1234", true}, NameCase{"*.", "trailing.", true},
        NameCase{"*.", "PART.NC", false},
        // A pattern with an extension wants that extension.
        NameCase{"*.NC", "PART.NC", true}, NameCase{"*.NC", "O1234", false},
        NameCase{"*.NC", "PART.NCX", false}, NameCase{"*.nc", "PART.NC", true},
        NameCase{"*.gz", "archive.tar.gz", true}, NameCase{"*.tar", "archive.tar.gz", false},
        NameCase{"*.tar.gz", "archive.tar.gz", true}, NameCase{"a*.tar.*", "archive.tar.gz", true},
        // Without a dot the pattern is matched to the whole name.
        NameCase{"*", "PART.NC", true}, NameCase{"*", "O1234", true},
        NameCase{"O1234", "o1234", true}, NameCase{"O1234", "O1234.NC", false},
        NameCase{"P*", "PART.NC", true}, NameCase{"*NC", "PART.NC", true},
        NameCase{"O12*", "O1234", true},
        // "?" is one character, or none at the end of its part.
        NameCase{"P?.NC", "P.NC", true}, NameCase{"P?.NC", "PA.NC", true},
        NameCase{"P?.NC", "PAB.NC", false}, NameCase{"P??.NC", "P.NC", true},
        NameCase{"?P.NC", "P.NC", false}, NameCase{"P?X.NC", "PX.NC", false},
        NameCase{"PART.N?", "PART.N", true}, NameCase{"PART.N?", "PART.NC", true},
        NameCase{"PART.?", "PART", true}, NameCase{"O123?", "O123", true},
        NameCase{"O123?", "O12", false},
        // "*" is any run within its own part, and what follows it still counts.
        NameCase{"*A.NC", "DATA.NC", true}, NameCase{"*A.NC", "DATB.NC", false},
        NameCase{"D*A.N*", "DATA.NC", true}, NameCase{"*.N*", "DATA.NC", true},
        NameCase{"*.N*", "DATA.X", false}, NameCase{"D*.*C", "DATA.NC", true},
        // Case is ignored; other characters are themselves.
        NameCase{"readme.TXT", "README.txt", true}, NameCase{"job one.nc", "JOB ONE.NC", true},
        NameCase{"job one.nc", "job  one.nc", false}, NameCase{"[ab].nc", "[ab].nc", true},
        NameCase{"[ab].nc", "a.nc", false}),
    case_name);

TEST(DosPattern, IsAPatternOnlyWithAWildcard) {
  EXPECT_TRUE(pc::internal::is_dos_pattern("*.NC"));
  EXPECT_TRUE(pc::internal::is_dos_pattern("what?.nc"));
  EXPECT_FALSE(pc::internal::is_dos_pattern("job one.nc"));
  EXPECT_FALSE(pc::internal::is_dos_pattern("[ab].nc"));
}

}  // namespace
