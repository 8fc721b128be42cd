// Sharing a port with another serial program of the machine: a real minicom
// (on a terminal of its own, under script) and build/rovatel on one pty,
// each way round. They exclude each other through the lock file in
// /var/lock, and ROVATEL leaves none behind. Then minicom, cu and picocom,
// each given the pty's own name or a link to it: each one holding the port
// refuses a run (named by its lock file, or by its flock in /proc/locks),
// and a run holding the port refuses each of them, whichever name it has.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/lines/lock_file_format.h"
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

// --- minicom, cu and picocom, by either name of the port ---

struct Peer {
  const char* name;     // the row
  const char* program;  // its comm too
  // The command line, {dev} the name it is given.
  const char* command;
  bool by_link;  // given the link (else the pty's own name)
  // The lock file it makes ({link} the link's name, {n} the pty's number),
  // "" for one that only flocks the port.
  const char* lock;
  // What it shows when the run holds the port; "|" between texts that each
  // count (picocom as root meets the run's flock; in a user namespace, as
  // the cross builds' tests run, the exclusive flag refuses its open first).
  const char* refused;
};

void PrintTo(const Peer& p, std::ostream* os) {
  *os << p.name;
}

class SharedPortWithPeers : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const Peer& p = GetParam();
    if (::getuid() != 0) GTEST_SKIP() << "needs root (cu runs as uucp)";
    if (::access((std::string("/usr/bin/") + p.program).c_str(), X_OK) != 0) {
      GTEST_SKIP() << p.program << " is not installed";
    }
    ASSERT_TRUE(pty_.opened());
    ASSERT_GE(pty_.hold_slave(), 0);
    ASSERT_TRUE(dir_.made());
    // cu drops to the user uucp: the folder, the link and the pty are open to it.
    ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(pty_.slave_path().c_str(), 0666), 0);
    dir_.write_file("a.txt", "HELLO\r\n");
    link_ = dir_.path() / ("rovatel-share-" + std::to_string(::getpid()));
    fs::create_symlink(pty_.slave_path(), link_);
    number_ = fs::path(pty_.slave_path()).filename().string();
  }
  void TearDown() override {
    if (peer_pid_ > 0) ::kill(peer_pid_, SIGTERM);
    if (peer_.started()) peer_.finish(bound_ms);
    // A peer ended by a signal may leave its lock: the test's own to remove.
    for (const std::string& name : pc::lock_file_names(link_.string(), pty_.slave_path())) {
      fs::path lock = fs::path("/var/lock") / name;
      if (peer_pid_ > 0 && read_file(lock) == lock_file_text(peer_pid_)) fs::remove(lock);
    }
  }

  std::string given(bool by_link) const { return by_link ? link_.string() : pty_.slave_path(); }

  // Whether the peer showed one of the row's refusals.
  bool peer_was_refused(bool by_link) const {
    const std::string shown = peer_shows();
    const std::string refusals = fill(GetParam().refused, by_link);
    for (std::size_t from = 0;;) {
      const std::size_t bar = refusals.find('|', from);
      if (shown.find(refusals.substr(from, bar - from)) != std::string::npos) return true;
      if (bar == std::string::npos) return false;
      from = bar + 1;
    }
  }
  std::string fill(std::string text, bool by_link) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dev}", given(by_link)},
                                     {"{link}", link_.filename().string()},
                                     {"{n}", number_}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    }
    return text;
  }

  // The peer on a terminal of its own (script), what it shows in a file.
  void start_peer() {
    const Peer& p = GetParam();
    std::string command = "exec script -qfec 'exec " + fill(p.command, p.by_link) +
                          "' /dev/null >" + (dir_.path() / "peer.out").string() + " 2>&1";
    ASSERT_TRUE(peer_.start([command] {
      ::setenv("TERM", "xterm", 1);
      ::setenv("HOME", "/nonexistent", 1);  // no one's own settings
      exec_quietly("/bin/sh", {"-c", command});
    }));
  }
  std::string peer_shows() const { return read_file(dir_.path() / "peer.out"); }

  bool is_peer(pid_t pid) const {
    return pid > 0 && read_file("/proc/" + std::to_string(pid) + "/comm") ==
                          GetParam().program + std::string("\n");
  }

  // The peer's process once it holds the port: by its lock file, or by its
  // flock in the kernel's table of locks; 0 when it did not within the bound.
  pid_t peer_holding() const {
    const Peer& p = GetParam();
    pid_t holder = 0;
    struct stat device {};
    if (::stat(pty_.slave_path().c_str(), &device) != 0) return 0;
    wait_until(
        [&] {
          if (*p.lock != '\0') {
            holder = static_cast<pid_t>(
                std::atol(read_file(fs::path("/var/lock") / fill(p.lock, p.by_link)).c_str()));
          } else {
            holder = static_cast<pid_t>(pc::flock_holder_in(
                read_file("/proc/locks"), major(device.st_dev), minor(device.st_dev),
                static_cast<unsigned long>(device.st_ino)));
          }
          return is_peer(holder);
        },
        bound_ms);
    return is_peer(holder) ? holder : 0;
  }

  PtyPair pty_;
  ScratchDirectory dir_{"sharing"};
  fs::path link_;
  std::string number_;
  ChildProcess peer_;
  pid_t peer_pid_ = 0;
};

// The peer holds the port under the name it was given: a run given the
// same name is refused, naming it, and sends nothing.
TEST_P(SharedPortWithPeers, ARunFindsThePeerHoldingThePort) {
  const Peer& p = GetParam();
  start_peer();
  peer_pid_ = peer_holding();
  ASSERT_GT(peer_pid_, 0) << p.program << " did not take the port: " << peer_shows();
  std::string heard;
  pty_.read_available(heard);  // what the peer sent as it started

  RunSetup setup;
  setup.args = {"-c\"CONNECT\"", "a.txt"};
  setup.directory = dir_.str();
  setup.com1 = given(p.by_link);
  Outcome o = run_to_end(setup, bound_ms, &pty_);
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.err, "rovatel: COM1 (" + given(p.by_link) + "): in use by process " +
                       std::to_string(peer_pid_) + " (" + p.program + ")\n");
  EXPECT_EQ(o.line.find("CONNECT"), std::string::npos) << "the run sent to the port: " << o.line;
}

// A run holds the port: the peer given this row's name is refused, and the
// run sends its file whole. A peer given the pty's own name meets a run
// given either name; one given a link, a run given that link (a link
// outside /dev, /dev/serial/by-id and by-path is no name a run could know
// the device by; the tty backend's tests show those folders' links).
TEST_P(SharedPortWithPeers, ThePeerFindsTheRunHoldingThePort) {
  const Peer& p = GetParam();
  std::vector<bool> run_names =
      p.by_link ? std::vector<bool>{true} : std::vector<bool>{false, true};
  for (bool run_by_link : run_names) {
    RunSetup setup;
    setup.args = {"-cD030", "a.txt"};
    setup.directory = dir_.str();
    setup.com1 = given(run_by_link);
    RovatelRun run(setup);
    fs::path own_lock = "/var/lock/LCK..pts_" + number_;
    ASSERT_TRUE(
        wait_until([&] { return read_file(own_lock) == lock_file_text(run.pid()); }, bound_ms))
        << run.err();
    start_peer();
    Ending e = peer_.finish(bound_ms);
    EXPECT_TRUE(e.ended && !e.killed)
        << p.name << ": it took the port (run by link " << run_by_link << "): " << peer_shows();
    EXPECT_TRUE(peer_was_refused(p.by_link))
        << "run by link " << run_by_link << ": " << peer_shows();
    std::string line;
    EXPECT_TRUE(pty_.read_until(line, "HELLO\r\n", bound_ms)) << line;
    Ending r = run.finish(bound_ms);
    EXPECT_EQ(r.status, 0) << run.err();
    for (const std::string& name : pc::lock_file_names(given(run_by_link), pty_.slave_path())) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path("/var/lock") / name)))
          << "the run left its lock " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SharedPortWithPeers,
    ::testing::Values(Peer{"minicom_by_link", "minicom", "/usr/bin/minicom -D {dev}", true,
                           "LCK..{link}", "Device {dev} is locked."},
                      Peer{"minicom_by_its_name", "minicom", "/usr/bin/minicom -D {dev}", false,
                           "LCK..pts_{n}", "Device {dev} is locked."},
                      Peer{"cu_by_link", "cu", "/usr/bin/cu -l {dev} -s 9600", true, "LCK..{link}",
                           "Line in use"},
                      Peer{"cu_by_its_name", "cu", "/usr/bin/cu -l {dev} -s 9600", false,
                           "LCK..{n}", "Line in use"},
                      Peer{"picocom", "picocom", "/usr/bin/picocom -q {dev}", false, "",
                           "Resource temporarily unavailable|Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
