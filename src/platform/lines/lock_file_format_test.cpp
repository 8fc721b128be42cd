#include "platform/lines/lock_file_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
                                         {"/srv/line", "LCK..srv_line"},
                                         // a path with no name in it has no lock
                                         {"/", ""},
                                         {"//", ""},
                                         {"/dev/", ""}}) {
    EXPECT_EQ(pc::lock_file_name(c.resolved), c.name) << c.resolved;
  }
}

// The names the other tools lock a device by, as minicom 2.8 and cu write
// them: minicom the path below /dev with "/" made "_" (the last component
// of a path elsewhere), cu the last component; ROVATEL's own first.
TEST(LockFileNames, AreROVATELsOwnThenThoseOfTheOtherToolsForBothNamesOfTheDevice) {
  struct Case {
    const char* given;
    const char* resolved;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{
           {"/dev/ttyUSB0", "/dev/ttyUSB0", {"LCK..ttyUSB0"}},
           {"/dev/pts/3", "/dev/pts/3", {"LCK..pts_3", "LCK..3"}},
           {"/dev/serial/by-id/usb-FTDI-port0",
            "/dev/ttyUSB0",
            {"LCK..ttyUSB0", "LCK..serial_by-id_usb-FTDI-port0", "LCK..usb-FTDI-port0"}},
           {"/tmp/com1", "/dev/pts/7", {"LCK..pts_7", "LCK..com1", "LCK..7"}},
           {"com1", "/dev/pts/7", {"LCK..pts_7", "LCK..com1", "LCK..7"}},
           {"/srv/line", "/srv/line", {"LCK..srv_line", "LCK..line"}},
           {"/", "/", {}},
           {"/..", "/", {}},
       }) {
    EXPECT_EQ(pc::lock_file_names(c.given, c.resolved), c.names) << c.given;
  }
}

// A program that holds a tty by flock alone (picocom, tio) is found in the
// kernel's table of locks by the device's file: its pid, not a waiter's,
// not another file's, not a POSIX lock's.
TEST(FlockHolder, IsTheProcessOfTheFlockOnThatFile) {
  const std::string table =
      "1: POSIX  ADVISORY  WRITE 307 fe:00:408224 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 312 fe:00:408214 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 4242 00:1e:4 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 5151 00:1e:4 0 EOF\n"
      "4: POSIX  ADVISORY  WRITE 6161 00:1e:5 0 EOF\n";
  struct Case {
    unsigned major, minor;
    unsigned long inode;
    long pid;
  };
  for (const Case& c : std::vector<Case>{{0x00, 0x1e, 4, 4242},
                                         {0xfe, 0x00, 408214, 312},
                                         {0x00, 0x1e, 5, 0},
                                         {0x00, 0x1f, 4, 0}}) {
    EXPECT_EQ(pc::flock_holder_in(table, c.major, c.minor, c.inode), c.pid) << c.inode;
  }
  EXPECT_EQ(pc::flock_holder_in("", 0, 0x1e, 4), 0);
}

// A holder's name comes from its own process (prctl, exec of any name): it
// reaches the terminal as file names do, each control as \xHH.
TEST(ProcessName, ShowsWhatCouldActOnATerminalEscaped) {
  namespace fs = std::filesystem;
  fs::path proc = fs::temp_directory_path() / ("rovatel-proc-" + std::to_string(::getpid()));
  fs::create_directories(proc / "77");
  struct Case {
    std::string comm;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{"minicom\n", "minicom"},
                                         {"\x1b]0;PWN\a\x1b[2J\n", "\\x1B]0;PWN\\x07\\x1B[2J"},
                                         {"a\x9b"
                                          "1\n",
                                          "a\\x9B1"}}) {
    std::ofstream(proc / "77/comm") << c.comm;
    EXPECT_EQ(pc::process_name(proc.string(), 77), c.shown);
  }
  fs::remove_all(proc);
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
