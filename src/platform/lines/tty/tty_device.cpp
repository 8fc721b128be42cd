// The tty backend's system calls on a real descriptor.
#include "platform/lines/tty/tty_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/lines/lock_file_format.h"
#include "platform/lines/tty/bounded_call.h"
#include "platform/lines/tty/tty_permission.h"

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
// The longest the last close may wait for output still queued (what the
// give-back let out has gone by then; what it discarded may never go).
constexpr std::int64_t closing_bound_ns = 250'000'000;
// Device numbers of the slave side of a pty (UNIX98 ptys).
constexpr unsigned pty_slave_major_first = 136;
constexpr unsigned pty_slave_major_last = 143;

int result_of(int rc) {
  return rc == 0 ? 0 : errno;
}

bool is_pty_slave(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned major_number = major(st.st_rdev);
  return major_number >= pty_slave_major_first && major_number <= pty_slave_major_last;
}

class PosixTty final : public TtyDevice {
 public:
  explicit PosixTty(int fd) : fd_(fd), is_pty_(is_pty_slave(fd)) {}
  ~PosixTty() override { release(); }

  int fd() const override { return fd_; }
  bool is_pty() const override { return is_pty_; }
  int get_termios(termios& t) override { return result_of(::tcgetattr(fd_, &t)); }
  int set_termios(const termios& t) override { return result_of(::tcsetattr(fd_, TCSANOW, &t)); }
  int get_modem_bits(int& bits) override { return result_of(::ioctl(fd_, TIOCMGET, &bits)); }
  int set_modem_bit(int bit, bool on) override {
    return result_of(::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit));
  }
  int set_break(bool on) override { return result_of(::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK)); }
  int get_counters(serial_icounter_struct& counters) override {
    return result_of(::ioctl(fd_, TIOCGICOUNT, &counters));
  }
  int output_queue(int& bytes) override { return result_of(::ioctl(fd_, TIOCOUTQ, &bytes)); }
  int get_serial(serial_struct& serial) override {
    return result_of(::ioctl(fd_, TIOCGSERIAL, &serial));
  }
  int set_serial(const serial_struct& serial) override {
    return result_of(::ioctl(fd_, TIOCSSERIAL, &serial));
  }
  int flush_output() override { return result_of(::tcflush(fd_, TCOFLUSH)); }
  int flush_input() override { return result_of(::tcflush(fd_, TCIFLUSH)); }
  int drain_output(std::int64_t bound_ns) override { return call_within(bound_ns, ::tcdrain, fd_); }
  int write_byte(std::uint8_t byte) override;
  int read(std::uint8_t* buffer, std::size_t size, std::size_t& count) override;
  std::int64_t now_ns() override;
  void sleep_ns(std::int64_t duration_ns) override;
  void release() override;

 private:
  int fd_;
  bool is_pty_;
};

int PosixTty::write_byte(std::uint8_t byte) {
  ssize_t n;
  do {
    n = ::write(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return 0;
  return n < 0 ? errno : EAGAIN;
}

int PosixTty::read(std::uint8_t* buffer, std::size_t size, std::size_t& count) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  count = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n < 0 ? errno : 0;
}

std::int64_t PosixTty::now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

void PosixTty::sleep_ns(std::int64_t duration_ns) {
  timespec pause{static_cast<time_t>(duration_ns / ns_per_s),
                 static_cast<long>(duration_ns % ns_per_s)};
  ::nanosleep(&pause, nullptr);
}

void PosixTty::release() {
  if (fd_ < 0) return;
  // A device is held only where this process set the exclusive flag itself
  // (another program's flag refuses the open), so the flag cleared is its own.
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  // The last close of a tty waits for output still queued, up to 30 s by
  // default (closing_wait), and a driver may keep queued what the flush
  // left (cdc-acm keeps the transfers a device that stopped reading never
  // took): that wait is cut short, the device is closed all the same.
  call_once_within(closing_bound_ns, ::close, fd_);
  fd_ = -1;
}

const char* const in_use = "in use by another program";
const char* const not_a_terminal = "not a terminal";

// The kernel's table of locks, as much of it as a machine of many locks has.
constexpr std::size_t most_lock_table_bytes = 1 << 20;

std::string lock_table() {
  std::string table;
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  char chunk[8192];
  for (ssize_t n;
       table.size() < most_lock_table_bytes && (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    table.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return table;
}

// A device another program holds, named where the table of locks knows its
// holder: a program that keeps no lock file but flocks the device (picocom,
// tio) is "in use by process 4242 (picocom)". Its exclusive flag alone
// leaves no trace there: "in use by another program".
std::string in_use_reason(const struct stat& device) {
  long pid = flock_holder_in(lock_table(), major(device.st_dev), minor(device.st_dev),
                             static_cast<unsigned long>(device.st_ino));
  if (pid <= 0 || pid == ::getpid()) return in_use;  // this process: COM1 and COM2 on one device
  std::string name = process_name("/proc", pid);
  return "in use by process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string in_use_reason(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? in_use_reason(st) : in_use;
}

std::string in_use_reason(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? in_use_reason(st) : in_use;
}

std::string open_error_reason(const std::string& path, int error) {
  DeviceAccess access;
  if (error == EACCES && device_access(path, access)) return permission_denied_reason(access);
  if (error == EISDIR) return not_a_terminal;  // a folder, the root folder among them
  return error == EBUSY ? in_use_reason(path) : std::strerror(error);
}

// Another program's exclusive flag stops root too: the kernel lets root's
// open through it, so it is read first. A driver that can't tell (before
// TIOCGEXCL existed) is taken as not exclusive.
bool exclusive_elsewhere(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Exclusive use: flock for the programs that take it, the exclusive flag
// against opens of other users. Empty when held, else the reason.
std::string hold_exclusively(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? in_use_reason(fd) : std::strerror(errno);
  }
  std::string reason;
  if (exclusive_elsewhere(fd)) {
    reason = in_use_reason(fd);
  } else if (::ioctl(fd, TIOCEXCL) != 0) {
    reason = std::strerror(errno);
  }
  if (!reason.empty()) ::flock(fd, LOCK_UN);
  return reason;
}

}  // namespace

std::unique_ptr<TtyDevice> open_posix_tty(const std::string& path, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = open_error_reason(path, errno);
    return nullptr;
  }
  if (::isatty(fd) != 1) {
    reason = not_a_terminal;
  } else {
    reason = hold_exclusively(fd);
  }
  if (!reason.empty()) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTty>(fd);
}

bool no_modem_lines_error(int error) {
  return error == EINVAL || error == ENOTTY;
}

void note_failure(LineFailure& failure, const std::string& reason) {
  if (failure.failed) return;
  failure.failed = true;
  failure.reason = reason;
}

void note_failure(LineFailure& failure, int error) {
  note_failure(failure, std::strerror(error));
}

}  // namespace pc::internal
