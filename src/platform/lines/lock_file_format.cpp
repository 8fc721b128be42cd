/*
 * Works out the lock file names a serial device may go by, and finds out who holds a lock. On the
 * reading side, read_lock_file gets a process id through pid_of_lock_text, along with the file's
 * device and inode, the kind of key flock_holder_in looks for in the text of a kernel lock table.
 * process_name turns a process id into a name fit to show. No state is kept between calls.
 */
#include "platform/lines/lock_file_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/lines/visible_name.h"

namespace pc {
namespace {

// Beyond the kernel's highest process id (PID_MAX_LIMIT) no number is one.
constexpr long highest_pid = 4'194'304;
constexpr std::size_t most_pid_digits = 10;
// A lock file longer than this holds no process id.
constexpr off_t longest_lock_bytes = 64;
const std::string lock_prefix = "LCK..";
const std::string dev_folder = "/dev/";

// The last component of `path`, "" when it has none ("/", "a/", "..").
std::string last_component(const std::string& path) {
  // Trailing slashes are passed over first, so "/dev/ttyS0/" still gives "ttyS0".
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  std::size_t slash = path.rfind('/', end);
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(start, end + 1 - start);
  return name == "." || name == ".." ? "" : name;
}

std::string named(const std::string& name) {
  return name.empty() ? "" : lock_prefix + name;
}

// minicom's name: below /dev as ROVATEL's, elsewhere the last component.
std::string minicom_lock_name(const std::string& path) {
  return path.compare(0, dev_folder.size(), dev_folder) == 0 ? lock_file_name(path)
                                                             : named(last_component(path));
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return;
  for (const std::string& known : names) {
    if (known == name) return;
  }
  names.push_back(name);
}

}  // namespace

// Below /dev the rest of the path counts, elsewhere the whole path without its leading slashes:
// "/dev/pts/3" gives "LCK..pts_3", "/tmp/a/tty" gives "LCK..tmp_a_tty". A path with nothing left,
// such as "/dev/", gives "".
std::string lock_file_name(const std::string& device_path) {
  std::size_t start = device_path.compare(0, dev_folder.size(), dev_folder) == 0
                          ? dev_folder.size()
                          : device_path.find_first_not_of('/');
  if (start == std::string::npos || start >= device_path.size()) return "";
  std::string name = device_path.substr(start);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return named(name);
}

std::vector<std::string> lock_file_names(const std::string& given_path,
                                         const std::string& resolved_path) {
  std::vector<std::string> names;
  std::string own = lock_file_name(resolved_path);
  // Without a name for the resolved path the list stays empty, even if the given path would yield
  // one; otherwise that name stands first.
  if (own.empty()) return names;
  // For "/dev/modem" resolved to "/dev/ttyS0" the list ends as "LCK..ttyS0", "LCK..modem"; the
  // other three are repeats.
  add_once(names, own);
  add_once(names, minicom_lock_name(given_path));
  add_once(names, named(last_component(given_path)));
  add_once(names, minicom_lock_name(resolved_path));
  add_once(names, named(last_component(resolved_path)));
  return names;
}

// Takes spaces, digits, then nothing but spaces and LFs: "      1234\n" gives 1234. Blank text, a
// sign, other trailing text, 0 or a number above highest_pid gives -1.
long pid_of_lock_text(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return -1;
  std::size_t end = at;
  long pid = 0;
  // An eleventh digit ends the loop and is then refused below as trailing text.
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < most_pid_digits) {
    pid = pid * 10 + (text[end++] - '0');
  }
  if (end == at) return -1;
  if (text.find_first_not_of(" \n", end) != std::string_view::npos) return -1;
  return pid >= 1 && pid <= highest_pid ? pid : -1;
}

LockFileRead read_lock_file(const std::string& path) {
  LockFileRead read;
  // O_NOFOLLOW refuses a symbolic link as the last component, O_NONBLOCK keeps a FIFO from
  // blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    bool none = errno == ENOENT || errno == ENOTDIR;  // no lock, or no lock folder
    if (!none) {
      // Any other failure counts as a lock that exists, with its errno, so an unreadable lock is
      // not mistaken for none.
      read.exists = true;
      read.error = errno;
    }
    return read;
  }
  read.exists = true;
  struct stat st {};
  char bytes[longest_lock_bytes + 1];
  ssize_t n = -1;
  // Anything but a short regular file is left unread: n stays -1, and neither pid nor error is
  // set.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= longest_lock_bytes) {
    n = ::read(fd, bytes, sizeof bytes);
    if (n < 0) read.error = errno;
  }
  ::close(fd);
  // Taken from the open descriptor, so they name the file that was read even if the path has since
  // been replaced.
  read.device = st.st_dev;
  read.inode = st.st_ino;
  if (n > 0) read.pid = pid_of_lock_text(std::string_view(bytes, static_cast<std::size_t>(n)));
  return read;
}

long flock_holder_in(std::string_view proc_locks, unsigned major, unsigned minor,
                     unsigned long inode) {
  for (std::size_t start = 0; start < proc_locks.size();) {
    std::size_t end = proc_locks.find('\n', start);
    if (end == std::string_view::npos) end = proc_locks.size();
    // Copied because sscanf needs a terminating null, which a piece of the view lacks.
    std::string line(proc_locks.substr(start, end - start));
    start = end + 1;
    // A "->" after the number is a process waiting for the lock, not its holder.
    char type[16], mode[16], access[16];
    long pid = 0;
    unsigned line_major = 0, line_minor = 0;
    unsigned long line_inode = 0;
    // The skipped leading number is not counted, hence seven fields. Device numbers are
    // hexadecimal and the inode decimal: "08:11:5678" is major 8, minor 17, inode 5678.
    int fields = std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access,
                             &pid, &line_major, &line_minor, &line_inode);
    if (fields != 7 || std::string_view(type) != "FLOCK") continue;
    // A holder without a positive process id is passed over, as 0 is the answer for none found.
    if (line_major == major && line_minor == minor && line_inode == inode && pid > 0) return pid;
  }
  return 0;
}

std::string process_name(const std::string& proc_dir, long pid) {
  std::string comm = proc_dir + "/" + std::to_string(pid) + "/comm";
  int fd = ::open(comm.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64];
  ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  // The process may have ended since the open; this also keeps text.back() from meeting an empty
  // string.
  if (n <= 0) return "";
  std::string text(name, static_cast<std::size_t>(n));
  if (text.back() == '\n') text.pop_back();
  return internal::visible_name(text);
}

}  // namespace pc
