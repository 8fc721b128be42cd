// Probes of what a user-mode emulator lacks, each by trying the feature.
#include "platform/testing/emulation.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace pc::test {
namespace {

constexpr const char* where_shown =
    "; its tests run on a real kernel (natively, in the hardware bed)";

// Every reason a probe gives is built here and so is never empty, which matters because
// ROVATEL_SKIP_IF_LACKING reads an empty string as "feature present".
std::string lacking(const std::string& what) {
  return what + where_shown;
}

// A pty's master and slave, closed when it goes; -1 when none can be made.
struct ProbePty {
  int master = -1;
  int slave = -1;
  // A step that fails leaves `slave` at -1, though `master` may be open by then; the probes
  // therefore test `slave` alone, and the destructor checks each descriptor by itself.
  ProbePty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~ProbePty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // A copy would close the same two descriptors a second time.
  ProbePty(const ProbePty&) = delete;
  ProbePty& operator=(const ProbePty&) = delete;
};

std::string ioctl_failure(const char* name, int error) {
  return lacking(std::string(name) + " fails with \"" + std::strerror(error) + "\"");
}

}  // namespace

std::string lacks_own_program_file() {
  char target[PATH_MAX] = {};
  // readlink adds no terminating zero; the zeroed array and the one byte held back supply it.
  ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  struct stat by_link {};
  struct stat by_name {};
  // A probe that can't be carried out gives "", so the test runs rather than being skipped without
  // proof.
  if (n <= 0 || ::stat("/proc/self/exe", &by_link) != 0 || ::stat(target, &by_name) != 0) {
    return "";
  }
  // Device and inode together identify a file, so two different paths to one file still match.
  if (by_link.st_dev == by_name.st_dev && by_link.st_ino == by_name.st_ino) return "";
  return lacking(std::string("/proc/self/exe reads as ") + target +
                 " but is another file (the emulator's own), so a program can't check its own "
                 "file");
}

std::string lacks_exclusive_flag_query() {
  ProbePty pty;
  int exclusive = 0;
  // errno is read while `pty` is still open; its destructor closes the descriptors only after the
  // reason is built.
  if (pty.slave < 0 || ::ioctl(pty.slave, TIOCGEXCL, &exclusive) == 0) return "";
  return ioctl_failure("TIOCGEXCL on a pty", errno);
}

std::string lacks_break_clear() {
  ProbePty pty;
  if (pty.slave < 0 || ::ioctl(pty.slave, TIOCCBRK) == 0) return "";
  return ioctl_failure("TIOCCBRK on a pty", errno);
}

std::string lacks_unsent_byte_count() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  int queued = 0;
  int result = ::ioctl(fd, SIOCOUTQNSD, &queued);
  // Kept before close, which may change errno.
  int error = errno;
  ::close(fd);
  // Only ENOSYS counts as lacking; after another error the test runs and shows it.
  if (result == 0 || error != ENOSYS) return "";
  return ioctl_failure("SIOCOUTQNSD on a TCP socket", error);
}

std::string lacks_mark_space_parity() {
  ProbePty pty;
  termios t{};
  if (pty.slave < 0 || ::tcgetattr(pty.slave, &t) != 0) return "";
  t.c_cflag |= PARENB | CMSPAR;
  if (::tcsetattr(pty.slave, TCSANOW, &t) != 0) {
    return lacking(std::string("tcsetattr with CMSPAR on a pty fails with \"") +
                   std::strerror(errno) + "\"");
  }
  // tcsetattr succeeds when it could make even one of the changes asked for, so only reading the
  // flags back shows whether CMSPAR was kept.
  termios back{};
  if (::tcgetattr(pty.slave, &back) != 0 || (back.c_cflag & CMSPAR) != 0) return "";
  return lacking("CMSPAR set on a pty reads back unset");
}

namespace {
volatile sig_atomic_t top_signal_caught = 0;
void catch_top_signal(int) {
  top_signal_caught = 1;
}
}  // namespace

// Raised at this process with a handler in place: a kernel delivers it.
std::string lacks_top_realtime_signals() {
  struct sigaction catching {};
  catching.sa_handler = catch_top_signal;
  sigemptyset(&catching.sa_mask);
  // Holds the action found here, which is put back before the result is judged.
  struct sigaction old {};
  if (::sigaction(SIGRTMAX, &catching, &old) != 0) return "";
  top_signal_caught = 0;
  // raise returns after the handler has run, unless the signal is blocked, so the flag can be read
  // straight away.
  int raised = ::raise(SIGRTMAX);
  int error = errno;
  ::sigaction(SIGRTMAX, &old, nullptr);
  if (raised == 0 && top_signal_caught != 0) return "";
  return lacking("SIGRTMAX (" + std::to_string(SIGRTMAX) + ") can't be sent: \"" +
                 std::strerror(raised == 0 ? 0 : error) + "\"");
}

std::string lacks_tcp_info() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  tcp_info info{};
  socklen_t size = sizeof info;
  int result = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size);
  ::close(fd);
  // The call sets `size` to the bytes it filled in. Those up to the end of tcpi_sacked are
  // required, since a listener's accept queue is reported in tcpi_unacked and tcpi_sacked; an
  // answer of 4 bytes stops short of both.
  if (result != 0 || size >= offsetof(tcp_info, tcpi_sacked) + sizeof info.tcpi_sacked) return "";
  return lacking("TCP_INFO gives " + std::to_string(size) + " bytes of a socket's state");
}

}  // namespace pc::test
