// Sharing a port with another serial program of the machine: a real minicom
// (on a terminal of its own, under script) and build/rovatel on one pty,
// each way round. They exclude each other through the lock file in
// /var/lock, and ROVATEL leaves none behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/test_process.h"

namespace {

namespace fs = std::filesystem;
using namespace pc::test;

constexpr int bound_ms = 30'000;
const char* const minicom = "/usr/bin/minicom";

class SharedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(minicom, X_OK) != 0) GTEST_SKIP() << "minicom is not installed";
    ASSERT_TRUE(pty_.opened());
    ASSERT_GE(pty_.hold_slave(), 0);
    ASSERT_TRUE(dir_.made());
    dir_.write_file("a.txt", "HELLO\r\n");
    lock_ = "/var/lock/LCK..pts_" + fs::path(pty_.slave_path()).filename().string();
  }
  void TearDown() override {
    // A minicom ended by a signal leaves its lock: it is the test's own to
    // remove.
    if (minicom_pid_ > 0 && read_file(lock_) == lock_file_text(minicom_pid_)) {
      fs::remove(lock_);
    }
  }

  RunSetup run_with(const std::vector<std::string>& args) const {
    RunSetup setup;
    setup.args = args;
    setup.directory = dir_.str();
    setup.com1 = pty_.slave_path();
    return setup;
  }

  // minicom on the pty, on a terminal that script gives it; what it shows
  // goes to a file.
  void start_minicom() {
    std::string command = "exec script -qfec '" + std::string(minicom) + " -D " +
                          pty_.slave_path() + "' /dev/null >" +
                          (dir_.path() / "minicom.out").string() + " 2>&1";
    ASSERT_TRUE(minicom_.start([command] {
      ::setenv("TERM", "xterm", 1);
      ::setenv("HOME", "/nonexistent", 1);  // no one's own settings
      exec_quietly("/bin/sh", {"-c", command});
    }));
  }
  std::string minicom_shows() const { return read_file(dir_.path() / "minicom.out"); }

  // The process whose id the lock holds, once its name is `name`; 0 when it
  // did not come within the bound.
  pid_t lock_holder_named(const std::string& name) {
    pid_t holder = 0;
    wait_until(
        [&] {
          holder = static_cast<pid_t>(std::atol(read_file(lock_).c_str()));
          return holder > 0 &&
                 read_file("/proc/" + std::to_string(holder) + "/comm") == name + "\n";
        },
        bound_ms);
    return holder > 0 && read_file("/proc/" + std::to_string(holder) + "/comm") == name + "\n"
               ? holder
               : 0;
  }

  PtyPair pty_;
  ScratchDirectory dir_{"sharing"};
  fs::path lock_;
  ChildProcess minicom_;
  pid_t minicom_pid_ = 0;
};

TEST_F(SharedPort, ARunFindsMinicomHoldingThePortAndSendsNothing) {
  start_minicom();
  minicom_pid_ = lock_holder_named("minicom");
  ASSERT_GT(minicom_pid_, 0) << "minicom did not lock the port: " << minicom_shows();
  std::string heard;
  pty_.read_available(heard);  // what minicom sent as it started

  Outcome o = run_to_end(run_with({"-c\"CONNECT\"", "a.txt"}), bound_ms, &pty_);
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.err, "rovatel: COM1 (" + pty_.slave_path() + "): in use by process " +
                       std::to_string(minicom_pid_) + " (minicom)\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.line.find("CONNECT"), std::string::npos) << "the run sent to the port: " << o.line;
  EXPECT_EQ(read_file(lock_), lock_file_text(minicom_pid_)) << "minicom's lock was touched";
  ::kill(minicom_pid_, SIGTERM);
  minicom_.finish(bound_ms);
}

TEST_F(SharedPort, MinicomFindsTheRunHoldingThePort) {
  RovatelRun run(run_with({"-cD030", "a.txt"}));
  ASSERT_GT(lock_holder_named("rovatel"), 0) << run.err();
  start_minicom();
  Ending m = minicom_.finish(bound_ms);
  EXPECT_TRUE(m.ended && !m.killed);
  EXPECT_NE(minicom_shows().find("Device " + pty_.slave_path() + " is locked."), std::string::npos)
      << minicom_shows();
  std::string line;
  EXPECT_TRUE(pty_.read_until(line, "HELLO\r\n", bound_ms)) << line;
  Ending e = run.finish(bound_ms);
  EXPECT_EQ(e.status, 0) << run.err();
  EXPECT_EQ(run.err(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock_))) << "the run left its lock";
}

}  // namespace
