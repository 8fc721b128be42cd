// The holder of a device by its lock file: the pid as the careful tools
// write it and the forms a reader meets, the holder's name while it runs.
#include "platform/host/lock_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct LockCase {
  const char* what;
  const char* text;  // nullptr: no lock file
  bool locked;
  long pid;
};

class LockFiles : public ::testing::TestWithParam<LockCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rovatel-locks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "lock");
    fs::create_directories(root / "proc");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_P(LockFiles, GiveThePidTheyHold) {
  const LockCase& c = GetParam();
  if (c.text != nullptr) std::ofstream(root / "lock/LCK..ttyUSB0") << c.text;
  pc::internal::LockHolder holder =
      pc::internal::lock_holder((root / "lock").string(), (root / "proc").string(), "ttyUSB0");
  EXPECT_EQ(holder.locked, c.locked);
  EXPECT_EQ(holder.pid, c.pid);
  EXPECT_FALSE(holder.running);  // no such process under this /proc
}

INSTANTIATE_TEST_SUITE_P(Texts, LockFiles,
                         ::testing::Values(LockCase{"TenRightAligned", "      1234\n", true, 1234},
                                           LockCase{"NoBlanks", "1234\n", true, 1234},
                                           LockCase{"NoLineFeed", "      1234", true, 1234},
                                           LockCase{"NotDigits", "      12a4\n", true, 0},
                                           LockCase{"TwoLines", "      1234\n   5\n", true, 0},
                                           LockCase{"Empty", "", true, 0},
                                           LockCase{"Binary", "\xd2\x04\x00\x00", true, 0},
                                           LockCase{"None", nullptr, false, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(LockFiles, NameTheRunningHolderAndTakeTheDevicesPathWithUnderscores) {
  std::ofstream(root / "lock/LCK..serial_by-id_usb-FTDI-port0") << "        77\n";
  fs::create_directories(root / "proc/77");
  std::ofstream(root / "proc/77/comm") << "picocom\n";
  pc::internal::LockHolder holder = pc::internal::lock_holder(
      (root / "lock").string(), (root / "proc").string(), "serial/by-id/usb-FTDI-port0");
  EXPECT_TRUE(holder.locked);
  EXPECT_EQ(holder.pid, 77);
  EXPECT_TRUE(holder.running);
  EXPECT_EQ(holder.process, "picocom");
}

// Whatever stands at the lock's name keeps a run off the port (the tty
// backend can't make its lock there), so the list shows it as a lock that
// names no process: a folder, a pipe, a link (never followed).
TEST_F(LockFiles, AnythingElseAtThatNameIsALockThatNamesNoProcess) {
  fs::path at = root / "lock/LCK..ttyUSB0";
  std::ofstream(root / "elsewhere") << "      1234\n";
  for (int kind = 0; kind < 3; ++kind) {
    if (kind == 0) fs::create_directories(at);
    if (kind == 1) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    }
    if (kind == 2) fs::create_symlink(root / "elsewhere", at);
    pc::internal::LockHolder holder =
        pc::internal::lock_holder((root / "lock").string(), (root / "proc").string(), "ttyUSB0");
    EXPECT_TRUE(holder.locked) << kind;
    EXPECT_EQ(holder.pid, 0) << kind;
    fs::remove(at);
  }
}

}  // namespace
