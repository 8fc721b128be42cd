#include "platform/lines/lock_file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LockFileName, IsTheDevicesPathBelowDevWithSlashesMadeUnderscores) {
  struct Case {
    const char* resolved;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"/dev/ttyUSB0", "LCK..ttyUSB0"},
                                         {"/dev/pts/0", "LCK..pts_0"},
                                         {"/dev/serial/ttyX", "LCK..serial_ttyX"},
                                         {"/srv/line", "LCK..srv_line"}}) {
    EXPECT_EQ(pc::lock_file_name(c.resolved), c.name) << c.resolved;
  }
}

// What the tools write (ten right-aligned digits and a line feed, some
// without the line feed or with a left-aligned number) holds a pid;
// anything else holds none, so the lock counts as held by nobody known.
TEST(LockText, HoldsAProcessIdOnlyInTheFormatTheToolsWrite) {
  struct Case {
    std::string text;
    long pid;
  };
  for (const Case& c : std::vector<Case>{{"      4242\n", 4242},
                                         {"4242", 4242},
                                         {"4242  \n", 4242},
                                         {"", -1},
                                         {"   \n", -1},
                                         {"42x\n", -1},
                                         {"-42\n", -1},
                                         {"0\n", -1},
                                         {"99999999999\n", -1},
                                         {"4194305\n", -1},
                                         {std::string("42\0\n", 4), -1},
                                         {"42\n43\n", -1}}) {
    EXPECT_EQ(pc::pid_of_lock_text(c.text), c.pid) << '"' << c.text << '"';
  }
}

}  // namespace
