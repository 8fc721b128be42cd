// The lock file of a tty line, on a pty in a lock folder of the test's own:
// what a lock found there does to the open, what the line leaves there
// while it holds the port and after it gives it back.
#include "platform/lines/tty/tty_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/lines/line.h"
#include "platform/lines/lock_file_format.h"
#include "platform/lines/tty/tty_line.h"
#include "platform/testing/test_process.h"

namespace {

namespace fs = std::filesystem;
using pc::test::ChildProcess;
using pc::test::PtyPair;
using pc::test::ScratchDirectory;

std::vector<std::string> notices;

void keep_notice(const std::string& text) {
  notices.push_back(text);
}

// A process id that no process has: a child's, once it has been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

bool comm_is(pid_t pid, const std::string& name) {
  return pc::test::read_file("/proc/" + std::to_string(pid) + "/comm") == name + "\n";
}

// What stands at the lock's place before the open.
enum class Found {
  nothing,
  stale,       // the id of a process that has ended
  live,        // the id of a running `sleep`
  own_number,  // this process's id, which holds no lock here
  text,        // `text` as it is
  symlink,     // a symbolic link to a file
  fifo,        // a named pipe (an open for reading must not wait)
};

enum class Folder { usual, missing, a_file };

struct LockCase {
  const char* name;
  Found found;
  std::string text;
  Folder folder = Folder::usual;
  bool device_via_symlink = false;
  // What the open does: "" opens; else the reason, where {lock} is the lock
  // file's path and {pid} the live process's id.
  std::string reason;
  // The one line said on the way ("" none): {lock}, {pid} as above, {dir}
  // the test's folder, {name} the lock file's name; a stale lock's notice
  // is matched as far as its process id.
  std::string notice = "";
};

void PrintTo(const LockCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string no_process_id =
    "locked by {lock}, which holds no process id; remove it if no program uses the port";

class TtyLockFile : public ::testing::TestWithParam<LockCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.opened());
    ASSERT_TRUE(dir.made());
    folder = dir.path() / "lock";
    fs::create_directory(folder);
    pc::internal::use_tty_lock_folder(folder.string());
    notices.clear();
    pc::tell_line_notices_to(keep_notice);
    lock = folder / ("LCK..pts_" + fs::path(pty.slave_path()).filename().string());
  }
  void TearDown() override {
    pc::internal::use_tty_lock_folder("/var/lock");
    pc::tell_line_notices_to(nullptr);
  }

  std::string fill(const std::string& text) const {
    std::string out = text;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{lock}", lock.string()},
                                     {"{pid}", std::to_string(holder.pid())},
                                     {"{dir}", dir.path().string()},
                                     {"{name}", lock.filename().string()}}) {
      for (std::size_t at; (at = out.find(key)) != std::string::npos;)
        out.replace(at, key.size(), value);
    }
    return out;
  }

  // Puts what the case finds at the lock's place; "" or what went wrong.
  std::string place(const LockCase& c) {
    std::string text = c.text;
    switch (c.found) {
      case Found::nothing:
        return "";
      case Found::stale:
        text = pc::test::lock_file_text(dead_pid());
        break;
      case Found::live:
        if (!holder.start([] { pc::test::exec_quietly("/bin/sleep", {"60"}); })) return "fork";
        for (std::int64_t until = pc::test::steady_ms() + 10'000;
             !comm_is(holder.pid(), "sleep") && pc::test::steady_ms() < until;) {
          ::usleep(1000);
        }
        text = pc::test::lock_file_text(holder.pid());
        break;
      case Found::own_number:
        text = pc::test::lock_file_text(::getpid());
        break;
      case Found::fifo:
        return ::mkfifo(lock.c_str(), 0644) == 0 ? "" : "mkfifo";
      case Found::text:
      case Found::symlink:
        break;
    }
    if (c.found == Found::symlink) {
      dir.write_file("elsewhere", text);
      fs::create_symlink(dir.path() / "elsewhere", lock);
      return "";
    }
    dir.write_file("lock/" + lock.filename().string(), text);
    return "";
  }

  PtyPair pty;
  ScratchDirectory dir{"ttylock"};
  fs::path folder;
  fs::path lock;
  ChildProcess holder;
};

TEST_P(TtyLockFile, DecidesTheOpenAndIsGivenBackWithTheLine) {
  const LockCase& c = GetParam();
  ASSERT_EQ(place(c), "");
  std::string before =
      fs::is_symlink(lock) || !fs::is_regular_file(lock) ? "" : pc::test::read_file(lock);
  if (c.folder == Folder::missing) {
    pc::internal::use_tty_lock_folder((dir.path() / "none").string());
  } else if (c.folder == Folder::a_file) {
    dir.write_file("plain", "");
    pc::internal::use_tty_lock_folder((dir.path() / "plain").string());
  }
  std::string device = pty.slave_path();
  if (c.device_via_symlink) {
    device = (dir.path() / "usb-Adapter_A10K1B2C-if00-port0").string();
    fs::create_symlink(pty.slave_path(), device);
  }
  termios found = pty.mode();

  std::string reason;
  std::unique_ptr<pc::LineBackend> line = pc::internal::open_tty_line(device, reason);
  ASSERT_EQ(line == nullptr, !c.reason.empty()) << reason;
  ASSERT_EQ(notices.size(), c.notice.empty() ? 0u : 1u);
  if (!c.notice.empty()) {
    std::string expected = fill(c.notice);
    EXPECT_EQ(notices[0].substr(0, expected.size()), expected);
  }
  if (!c.reason.empty()) {
    EXPECT_EQ(reason, fill(c.reason));
    termios now = pty.mode();
    EXPECT_EQ(std::memcmp(&now, &found, sizeof now), 0) << "the refused port was changed";
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "another's lock was removed";
    if (!before.empty()) {
      EXPECT_EQ(pc::test::read_file(lock), before);
    }
    return;
  }
  if (c.folder == Folder::usual) {
    // The lock under each of the device's names, and nothing else.
    std::vector<std::string> names = pc::lock_file_names(device, pty.slave_path());
    for (const std::string& name : names) {
      EXPECT_EQ(pc::test::read_file(folder / name), pc::test::lock_file_text(::getpid())) << name;
      EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms(0644)) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()))
        << "a temporary file was left in the lock folder";
  }
  line->detach();
  EXPECT_TRUE(fs::is_empty(folder)) << "a lock was left after the detach";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TtyLockFile,
    ::testing::Values(
        LockCase{"none", Found::nothing, "", Folder::usual, false, ""},
        LockCase{"stale", Found::stale, "", Folder::usual, false, "",
                 "removed the stale lock file {lock} of "},
        LockCase{"own_number_left_over", Found::own_number, "", Folder::usual, false, "",
                 "removed the stale lock file {lock} of "},
        LockCase{"none_symlinked_device_name", Found::nothing, "", Folder::usual, true, ""},
        LockCase{"live", Found::live, "", Folder::usual, false, "in use by process {pid} (sleep)"},
        LockCase{"live_through_a_symlinked_device_name", Found::live, "", Folder::usual, true,
                 "in use by process {pid} (sleep)"},
        LockCase{"empty", Found::text, "", Folder::usual, false, no_process_id},
        LockCase{"garbage", Found::text, "hello\n", Folder::usual, false, no_process_id},
        LockCase{"binary_process_id", Found::text, std::string("\x39\x30\x00\x00", 4),
                 Folder::usual, false, no_process_id},
        LockCase{"eleven_digits", Found::text, "12345678901\n", Folder::usual, false,
                 no_process_id},
        LockCase{"beyond_any_process_id", Found::text, "   9999999\n", Folder::usual, false,
                 no_process_id},
        LockCase{"process_zero", Found::text, "         0\n", Folder::usual, false, no_process_id},
        LockCase{"huge", Found::text, std::string(100'000, '7'), Folder::usual, false,
                 no_process_id},
        LockCase{"a_named_pipe", Found::fifo, "", Folder::usual, false, no_process_id},
        LockCase{"unreadable_symlink", Found::symlink, "", Folder::usual, false,
                 "locked by {lock}, which cannot be read (Too many levels of symbolic links); "
                 "remove it if no program uses the port"},
        LockCase{"no_lock_folder", Found::nothing, "", Folder::missing, false, "",
                 "can't make the lock file {dir}/none/{name} (No such file or directory); the "
                 "port is used without one"},
        LockCase{"lock_folder_is_a_file", Found::nothing, "", Folder::a_file, false, "",
                 "can't make the lock file {dir}/plain/{name} (Not a directory); the port is "
                 "used without one"}),
    [](const auto& info) { return std::string(info.param.name); });

// A user who may not write the lock folder (or, in a sticky folder, remove
// another user's stale lock) still honours a live lock, and otherwise goes
// on with flock and the exclusive flag alone.
TEST(TtyLockAsAnotherUser, AFolderItCannotWriteStillHonoursALiveLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  struct Case {
    const char* name;
    fs::perms folder_mode;
    Found found;
    std::string outcome;      // "opened", or the reason; then the notice after " | "
    bool plant_temp = false;  // root makes LTMP.<the run's pid> first
  };
  const std::vector<Case> cases = {
      {"none", fs::perms(0755), Found::nothing,
       "opened | can't make the lock file {lock} (Permission denied); the port is used without "
       "one"},
      {"live", fs::perms(0755), Found::live, "in use by process {pid} (sleep) | "},
      {"stale, another user's, in a sticky folder", fs::perms(01777), Found::stale,
       "opened | can't remove the stale lock file {lock} (Operation not permitted); the port is "
       "used without one"},
      {"a name the user can't remove made ahead, in a sticky folder", fs::perms(01777),
       Found::nothing, "opened | ", true},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    ScratchDirectory dir{"ttylock"};
    ASSERT_TRUE(pty.opened() && dir.made());
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0666), 0);
    fs::path folder = dir.path() / "lock";
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder, c.folder_mode);
    std::string lock =
        (folder / ("LCK..pts_" + fs::path(pty.slave_path()).filename().string())).string();
    ChildProcess holder;
    std::string text;
    if (c.found == Found::live) {
      ASSERT_TRUE(holder.start([] { pc::test::exec_quietly("/bin/sleep", {"60"}); }));
      for (std::int64_t until = pc::test::steady_ms() + 10'000;
           !comm_is(holder.pid(), "sleep") && pc::test::steady_ms() < until;) {
        ::usleep(1000);
      }
      text = pc::test::lock_file_text(holder.pid());
    } else if (c.found == Found::stale) {
      text = pc::test::lock_file_text(dead_pid());
    }
    if (!text.empty()) dir.write_file("lock/" + fs::path(lock).filename().string(), text);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    ChildProcess child;
    ASSERT_TRUE(child.start([&] {
      ::close(out[0]);
      if (c.plant_temp &&
          ::mkdir((folder / ("LTMP." + std::to_string(::getpid()))).c_str(), 0755) != 0) {
        ::_exit(3);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      pc::internal::use_tty_lock_folder(folder.string());
      notices.clear();
      pc::tell_line_notices_to(keep_notice);
      std::string reason;
      auto line = pc::internal::open_tty_line(pty.slave_path(), reason);
      std::string said = (line ? "opened" : reason) + " | " + (notices.empty() ? "" : notices[0]);
      if (c.plant_temp && pc::test::read_file(lock) != pc::test::lock_file_text(::getpid())) {
        said += " (no lock made)";
      }
      if (::write(out[1], said.data(), said.size()) < 0) ::_exit(4);
    }));
    ::close(out[1]);
    ASSERT_EQ(child.finish(30'000).status, 0) << c.name;
    std::string said(1024, '\0');
    ssize_t n = ::read(out[0], said.data(), said.size());
    ::close(out[0]);
    said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string expected = c.outcome;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{lock}", lock},
                                     {"{pid}", std::to_string(holder.pid())}}) {
      if (std::size_t at = expected.find(key); at != std::string::npos)
        expected.replace(at, key.size(), value);
    }
    EXPECT_EQ(said, expected) << c.name;
    EXPECT_EQ(pc::test::read_file(lock), text) << c.name << ": the lock folder changed";
  }
}

class TtyLockHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.opened());
    ASSERT_TRUE(dir.made());
    pc::internal::use_tty_lock_folder(dir.str());
    lock = dir.path() / ("LCK..pts_" + fs::path(pty.slave_path()).filename().string());
  }
  void TearDown() override { pc::internal::use_tty_lock_folder("/var/lock"); }

  PtyPair pty;
  ScratchDirectory dir{"ttylock"};
  fs::path lock;
};

// A fatal signal's handler removes the locks with the prepared paths; a lock
// that is no longer this process's own stays.
TEST_F(TtyLockHeld, RemovalForASignalHandlerTakesOnlyThisProcesssLocks) {
  std::string reason;
  auto line = pc::internal::open_tty_line(pty.slave_path(), reason);
  ASSERT_NE(line, nullptr) << reason;
  ASSERT_TRUE(fs::exists(lock));
  pc::remove_line_locks();
  EXPECT_FALSE(fs::exists(lock));

  PtyPair other;
  fs::path other_lock =
      dir.path() / ("LCK..pts_" + fs::path(other.slave_path()).filename().string());
  auto second = pc::internal::open_tty_line(other.slave_path(), reason);
  ASSERT_NE(second, nullptr) << reason;
  dir.write_file(other_lock.filename().string(),
                 pc::test::lock_file_text(1));  // taken over by hand
  pc::remove_line_locks();
  second->detach();
  EXPECT_EQ(pc::test::read_file(other_lock), pc::test::lock_file_text(1));
}

// Another user may make any name in the lock folder before a run (a
// directory at the temporary's name it could guess, LTMP.<pid>): the lock
// is made all the same, and nothing is left beside it.
TEST_F(TtyLockHeld, ANameMadeAheadInTheFolderDoesNotKeepTheLockFromBeingMade) {
  fs::path planted = dir.path() / ("LTMP." + std::to_string(::getpid()));
  fs::create_directory(planted);
  std::string reason;
  auto line = pc::internal::open_tty_line(pty.slave_path(), reason);
  ASSERT_NE(line, nullptr) << reason;
  EXPECT_EQ(pc::test::read_file(lock), pc::test::lock_file_text(::getpid()));
  line->detach();
  fs::remove(planted);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a temporary file was left in the lock folder";
}

// The other tools lock a device by the name they were given (minicom and cu
// given a link com1: LCK..com1) or its last component (cu on /dev/pts/3:
// LCK..3). A live lock under either keeps a run off the port while its
// holder has the device open; one whose holder has not is another
// device's (a link of that name elsewhere) and is left as it is. The run's
// own locks stand under every one of those names that was free.
TEST_F(TtyLockHeld, ALockUnderAnotherToolsNameCountsWhenItsHolderHasTheDeviceOpen) {
  fs::path link = dir.path() / "com1";
  fs::create_symlink(pty.slave_path(), link);
  const std::string pts_number = fs::path(pty.slave_path()).filename().string();
  for (const std::string& name : std::vector<std::string>{"LCK..com1", "LCK.." + pts_number}) {
    for (bool device_open : {true, false}) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      ChildProcess holder;
      ASSERT_TRUE(holder.start([&] {
        if (device_open && ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY) < 0) ::_exit(2);
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        ::pause();
      }));
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      ::close(ready[0]);
      ::close(ready[1]);
      dir.write_file(name, pc::test::lock_file_text(holder.pid()));

      std::string reason;
      auto line = pc::internal::open_tty_line(link.string(), reason);
      EXPECT_EQ(line == nullptr, device_open) << name << " " << device_open << ": " << reason;
      if (device_open) {
        EXPECT_EQ(reason.rfind("in use by process " + std::to_string(holder.pid()) + " (", 0), 0u)
            << reason;
        EXPECT_FALSE(fs::exists(lock)) << name << ": the refused run left its own lock";
      } else if (line != nullptr) {
        for (const std::string& own : pc::lock_file_names(link.string(), pty.slave_path())) {
          std::string expected = own == name ? pc::test::lock_file_text(holder.pid())
                                             : pc::test::lock_file_text(::getpid());
          EXPECT_EQ(pc::test::read_file(dir.path() / own), expected) << own;
        }
        line->detach();
      }
      EXPECT_EQ(pc::test::read_file(dir.path() / name), pc::test::lock_file_text(holder.pid()));
      fs::remove(dir.path() / name);
    }
  }
}

// A run given the device's own name locks it by its links' names too
// (udev's aliases, /dev/serial/by-id), so that minicom or cu given a link
// refuses the port; a link elsewhere is none of its names.
TEST_F(TtyLockHeld, TheDevicesLinksInTheLinkFoldersNameItsLockToo) {
  fs::path by_id = dir.path() / "by-id";
  fs::create_directory(by_id);
  fs::create_symlink(pty.slave_path(), by_id / "usb-FTDI_A10K1B2C-if00-port0");
  fs::create_symlink("/dev/null", by_id / "usb-other-port0");
  pc::internal::use_tty_link_folders({by_id.string()});
  std::string reason;
  auto line = pc::internal::open_tty_line(pty.slave_path(), reason);
  pc::internal::use_tty_link_folders({"/dev", "/dev/serial/by-id", "/dev/serial/by-path"});
  ASSERT_NE(line, nullptr) << reason;
  const std::string n = fs::path(pty.slave_path()).filename().string();
  for (const std::string& name : std::vector<std::string>{
           "LCK..pts_" + n, "LCK.." + n, std::string("LCK..usb-FTDI_A10K1B2C-if00-port0")}) {
    EXPECT_EQ(pc::test::read_file(dir.path() / name), pc::test::lock_file_text(::getpid())) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "LCK..usb-other-port0"));
  line->detach();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "only the link folder is left";
}

// Processes that take one free port's lock at once: one of them gets it.
// Each holds what it got until every one has tried.
TEST_F(TtyLockHeld, OneOfManyTakingItAtOnceGetsIt) {
  constexpr int takers = 8;
  int go[2], results[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::string device = pty.slave_path();
  for (int i = 0; i < takers; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(children.back()->start([&] {
      ::close(go[1]);
      ::close(results[0]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(2);  // the parent's first close: go
      pc::internal::TtyLock taken;
      std::string reason;
      std::vector<std::string> notices;
      bool got = pc::internal::take_tty_lock(device, taken, reason, notices) && taken.count > 0;
      byte = got ? '1' : '0';
      if (::write(results[1], &byte, 1) != 1) ::_exit(2);
      ::pause();  // held until the test ends it
    }));
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(go[1]);
  std::string got;
  for (std::int64_t until = pc::test::steady_ms() + 30'000;
       got.size() < takers && pc::test::steady_ms() < until;) {
    char byte;
    if (::read(results[0], &byte, 1) != 1) break;
    got.push_back(byte);
  }
  ::close(results[0]);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(takers)) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '1'), 1) << got;
}

}  // namespace
