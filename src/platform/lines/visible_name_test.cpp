// Names as the terminal and the trace show them: what could act on a
// terminal as \xHH, printable text (UTF-8 included) as it is, and a form
// that reads back to the name's bytes.
#include "platform/lines/visible_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pc::internal {
namespace {

// Reads the shown form back: each \xHH is one byte, everything else itself.
std::string read_back(const std::string& shown) {
  std::string bytes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size()) {
      bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += shown[i];
    }
  }
  return bytes;
}

struct NameCase {
  std::string name;
  std::string shown;
};

TEST(VisibleName, ShowsWhatWouldActOnATerminalAsHexAndReadsBack) {
  const NameCase cases[] = {
      {"PROGRAM.NC", "PROGRAM.NC"},
      {"sub\\deep\\a b.txt", "sub\\deep\\a b.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84.nc",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84.nc"},
      {"\x1b]0;owned\x07.nc", "\\x1B]0;owned\\x07.nc"},
      {"two\nlines\r", "two\\x0Alines\\x0D"},
      {"del\x7f", "del\\x7F"},
      {"csi\x9b"
       "2J",
       "csi\\x9B2J"},  // a raw C1 byte
      {"csi\xc2\x9b"
       "2J",
       "csi\\xC2\\x9B2J"},               // C1 in UTF-8
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // the first printable one
      {"bad\xc3(", "bad\\xC3("},         // cut sequence
      {"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
      {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
      {"past\xf4\x90\x80\x80", "past\\xF4\\x90\\x80\\x80"},
      {"lit\\x41", "lit\\x5Cx41"},  // a name that holds the form itself
      {std::string("nul\0z", 5), "nul\\x00z"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(visible_name(c.name), c.shown);
    EXPECT_EQ(read_back(visible_name(c.name)), c.name) << c.shown;
  }
}

}  // namespace
}  // namespace pc::internal
