// The save of the configuration mode never leaves a damaged program file:
// killed at any point of the save, or short of space, the file is the old one
// or the new one, byte for byte.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/test_process.h"

namespace {

using namespace pc::test;
namespace fs = std::filesystem;

// New settings: rate 2400, parity E, the rest as they are.
const std::string save_keys = "2400\rE\r\r\r\r\r\r\r";
// Padding behind the program (ignored when it runs) makes the copy that the
// save writes and syncs large enough to be caught in the middle.
constexpr std::size_t padding_bytes = 24u << 20;
constexpr int kill_rounds = 40;
constexpr int run_limit_ms = 60'000;

class SaveUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(built_rovatel().c_str(), X_OK), 0) << "build the rovatel target first";
    ASSERT_TRUE(dir_.made());
  }
  void TearDown() override {
    if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
  }

  // The program file that runs and is saved: a copy of build/rovatel, so
  // that nothing can ever save into build/rovatel itself.
  std::string program_file() const { return (dir_.path() / "rovatel").string(); }
  void write_program_file(const std::string& bytes) const {
    dir_.write_file("rovatel", bytes);
    ::chmod(program_file().c_str(), 0755);
  }

  // The configuration mode of the program file, the new settings typed on
  // its standard input.
  RunSetup save() const {
    RunSetup setup;
    setup.program = program_file();
    setup.args = {"-C"};
    setup.directory = dir_.str();
    setup.stdin_bytes = save_keys;
    return setup;
  }

  // Everything in the directory but the program file: scratch copies a
  // killed save could not remove.
  std::vector<std::string> other_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "rovatel") names.push_back(entry.path().filename());
    }
    return names;
  }
  void remove_other_files() {
    for (const std::string& name : other_files()) fs::remove(dir_.path() / name);
  }

  ScratchDirectory dir_{"save"};
  bool mounted_ = false;
};

TEST_F(SaveUnderFaults, KilledAtAnyPointTheFileIsTheOldOrTheNewOne) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  std::string old_file = read_file(built_rovatel()) + std::string(padding_bytes, '\0');
  write_program_file(old_file);
  ASSERT_EQ(::chmod(program_file().c_str(), 0755), 0);

  // One complete save gives the new file and the time a save takes.
  auto started = std::chrono::steady_clock::now();
  RovatelRun complete(save());
  Ending ending = complete.finish(run_limit_ms);
  auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  ASSERT_FALSE(ending.killed);
  ASSERT_EQ(ending.status, 1);
  ASSERT_NE(complete.out().find("CONFIGURATION DONE"), std::string::npos);
  std::string new_file = read_file(program_file());
  ASSERT_EQ(new_file.size(), old_file.size());
  ASSERT_NE(new_file, old_file);
  EXPECT_TRUE(other_files().empty());

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay_us(0, save_us + save_us / 4);
  int found_old = 0, found_new = 0, stopped_checks = 0, scratch_left = 0;
  for (int round = 0; round < kill_rounds; ++round) {
    write_program_file(old_file);
    scratch_left += !other_files().empty();
    remove_other_files();
    RovatelRun run(save());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    // Every other round the save is frozen first and the file looked at
    // while it stands still in the middle of the save.
    if (round % 2 == 1) {
      run.send_signal(SIGSTOP);
      std::string frozen = read_file(program_file());
      EXPECT_TRUE(frozen == old_file || frozen == new_file)
          << "round " << round << ": a stopped save left a damaged file";
      ++stopped_checks;
    }
    run.send_signal(SIGKILL);
    run.finish(run_limit_ms);
    std::string after = read_file(program_file());
    bool is_old = after == old_file, is_new = after == new_file;
    EXPECT_TRUE(is_old || is_new) << "round " << round << ": the file is damaged (" << after.size()
                                  << " bytes)";
    found_old += is_old;
    found_new += is_new;
    struct stat st {};
    ASSERT_EQ(::stat(program_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "round " << round;
  }
  std::printf(
      "save of %ld us; %d rounds: %d old, %d new, %d looked at while stopped, %d left a scratch "
      "copy\n",
      static_cast<long>(save_us), kill_rounds, found_old, found_new, stopped_checks, scratch_left);
  RecordProperty("old", found_old);
  RecordProperty("new", found_new);
}

// SIGINT, SIGTERM and SIGHUP at varied points of a save: the run ends by
// the signal (or, when the save was done first, as usual) and the file is
// the old one or the new one, whole.
TEST_F(SaveUnderFaults, SignalledAtAnyPointTheFileIsTheOldOrTheNewOne) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  std::string old_file = read_file(built_rovatel()) + std::string(padding_bytes, '\0');
  write_program_file(old_file);
  auto started = std::chrono::steady_clock::now();
  {
    RovatelRun complete(save());
    ASSERT_EQ(complete.finish(run_limit_ms).code(), 1);
  }
  auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  std::string new_file = read_file(program_file());
  ASSERT_NE(new_file, old_file);

  std::mt19937 random(4711);
  std::uniform_int_distribution<long> delay_us(0, save_us + save_us / 4);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (int round = 0; round < kill_rounds / 8; ++round) {
      write_program_file(old_file);
      remove_other_files();
      RovatelRun run(save());
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      run.send_signal(signal_number);
      Ending e = run.finish(run_limit_ms);
      ASSERT_FALSE(e.killed);
      EXPECT_TRUE(e.signal == signal_number || e.status == 1)
          << "signal " << signal_number << ": status " << e.status << ", signal " << e.signal;
      std::string after = read_file(program_file());
      EXPECT_TRUE(after == old_file || after == new_file)
          << "signal " << signal_number << " round " << round << ": the file is damaged";
      // A signal is noticed between platform calls: no scratch copy is left.
      EXPECT_TRUE(other_files().empty()) << "signal " << signal_number << " round " << round;
    }
  }
}

// A file system with room for the program file but not for its new copy:
// the save fails, says so, and keeps the old file; no copy is left behind.
TEST_F(SaveUnderFaults, NoSpaceForTheNewCopyKeepsTheOldFile) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  std::string old_file = read_file(built_rovatel());
  std::string size_option = "size=" + std::to_string(old_file.size() + (64u << 10));
  if (::mount("tmpfs", dir_.str().c_str(), "tmpfs", 0, size_option.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  mounted_ = true;
  write_program_file(old_file);
  ASSERT_EQ(read_file(program_file()), old_file) << "the tmpfs is too small for the program";

  RovatelRun run(save());
  Ending e = run.finish(run_limit_ms);
  ASSERT_FALSE(e.killed);
  EXPECT_EQ(e.status, 1);
  std::string out = run.out();
  EXPECT_TRUE(
      out.ends_with("\r\nWAIT...\r\nERROR: CANNOT WRITE " + program_file() + ": write fault\r\n"))
      << out;
  EXPECT_EQ(out.find("CONFIGURATION DONE"), std::string::npos);
  EXPECT_EQ(read_file(program_file()), old_file);
  EXPECT_TRUE(other_files().empty());
}

// A read-only file system: refused before the dialogue, the file as it was.
TEST_F(SaveUnderFaults, ReadOnlyFileSystemKeepsTheOldFile) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  std::string old_file = read_file(built_rovatel());
  if (::mount("tmpfs", dir_.str().c_str(), "tmpfs", 0, "size=64m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  mounted_ = true;
  write_program_file(old_file);
  ASSERT_EQ(::chmod(program_file().c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", dir_.str().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64m"), 0)
      << std::strerror(errno);

  RovatelRun run(save());
  Ending e = run.finish(run_limit_ms);
  ASSERT_FALSE(e.killed);
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(
      run.out().starts_with("ERROR: CANNOT WRITE " + program_file() + ": access denied\r\n"))
      << run.out();
  EXPECT_EQ(read_file(program_file()), old_file);
}

}  // namespace
