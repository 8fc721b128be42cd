// The reason a tty line gives when the device may not be opened: what the
// user can do, from the device's group and the user's groups.
#include "platform/lines/tty/tty_permission.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/lines/tty/tty_line.h"
#include "platform/testing/test_process.h"

namespace {

using pc::internal::DeviceAccess;

TEST(PermissionDenied, SaysWhatTheUserCanDo) {
  struct Case {
    DeviceAccess access;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{"root", "dialout", true, false, false},
       "Permission denied: the device belongs to group dialout, which this user is not in; add "
       "the user to it and log in again"},
      {{"root", "dialout", true, false, true},
       "Permission denied: the device belongs to group dialout, which this user was added to "
       "after logging in; log in again"},
      // In the group and still refused: something beyond the mode (an ACL,
      // a security module) decides, and the plain reason stays.
      {{"root", "dialout", true, true, true}, "Permission denied"},
      // Another user's terminal: its group may only write to it.
      {{"alice", "tty", false, false, false},
       "Permission denied: only the device's owner, alice, may read and write it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::internal::permission_denied_reason(c.access), c.reason);
  }
}

// As a user outside the device's group, on a pty given to root:dialout 0660
// as a serial port is: the reason the line gives names the group.
TEST(PermissionDenied, ReachesTheOpenOfALineAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open as another user";
  passwd* nobody = ::getpwnam("nobody");
  group* dialout = ::getgrnam("dialout");
  if (nobody == nullptr || dialout == nullptr) GTEST_SKIP() << "no user nobody or group dialout";
  pc::test::PtyPair pty;
  ASSERT_TRUE(pty.opened());
  ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0660), 0);
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  int reasons[2];
  ASSERT_EQ(::pipe(reasons), 0);
  pc::test::ChildProcess child;
  ASSERT_TRUE(child.start([&] {
    ::close(reasons[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    std::string reason;
    if (pc::internal::open_tty_line(pty.slave_path(), reason) != nullptr) ::_exit(3);
    if (::write(reasons[1], reason.data(), reason.size()) < 0) ::_exit(4);
  }));
  ::close(reasons[1]);
  ASSERT_EQ(child.finish(30'000).status, 0);
  std::string reason(512, '\0');
  ssize_t n = ::read(reasons[0], reason.data(), reason.size());
  ::close(reasons[0]);
  reason.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(reason,
            "Permission denied: the device belongs to group dialout, which this user is not in; "
            "add the user to it and log in again");
}

}  // namespace
