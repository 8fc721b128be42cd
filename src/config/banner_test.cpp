// The banner on the console, never on standard output.
#include "config/banner.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_support.h"

namespace {

TEST(Banner, SeventyNineSevenBitCharactersOnTheConsoleOnly) {
  pc::test::reset_machine();
  show_banner();
  std::string shown = pc::test::console_text();
  ASSERT_EQ(shown.size(), 79u);
  // Taken as unsigned, since a signed char from 0x80 up could be negative and pass; a code left
  // doubled, 'R' 0x52 as 0xA4, fails here.
  for (unsigned char c : shown) EXPECT_LT(c, 0x80);
  EXPECT_EQ(shown.rfind("ROVATEL", 0), 0u);
  // With the size fixed at 79, offset 77 leaves exactly the closing CR and LF.
  EXPECT_EQ(shown.substr(77), "\r\n");
  EXPECT_EQ(pc::test::stdout_text(), "");
}

}  // namespace
