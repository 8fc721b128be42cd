// Lock files of ttys: made whole under a temporary name and linked into
// place, so that no reader ever sees half a lock; a stale one (its process
// gone) removed with a line saying so; given back only while it is still
// this process's own.
#include "platform/lines/tty/tty_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/lines/lock_file_format.h"

namespace pc::internal {
namespace {

// One per port a process can hold, with room for a test's few more.
constexpr int held_lock_count = 8;
constexpr std::size_t lock_text_size = 11;  // ten characters and a line feed
// A lock file longer than this holds no process id.
constexpr off_t longest_lock_bytes = 64;
constexpr int lock_attempts = 3;

struct HeldLock {
  volatile sig_atomic_t held = 0;
  char path[PATH_MAX] = {};
  char text[16] = {};  // the lock's text and its NUL
};

HeldLock held_locks[held_lock_count];
std::string lock_folder = "/var/lock";

enum class Found { nothing, live, stale, own_number, no_process_id, unreadable };

struct LockHolder {
  Found found = Found::nothing;
  long pid = 0;
  std::string error;  // why it can't be read
  dev_t device = 0;   // the file read, so that only that one is removed
  ino_t inode = 0;
};

int open_for_reading(const char* path) {
  return ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool process_runs(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Found found_for_pid(long pid) {
  if (pid < 0) return Found::no_process_id;
  if (pid == ::getpid()) return Found::own_number;  // not this run's: it holds none here
  return process_runs(pid) ? Found::live : Found::stale;
}

LockHolder read_lock_holder(const std::string& path) {
  LockHolder holder;
  int fd = open_for_reading(path.c_str());
  if (fd < 0) {
    bool none = errno == ENOENT || errno == ENOTDIR;  // no lock, or no lock folder
    if (!none) holder = LockHolder{Found::unreadable, 0, std::strerror(errno)};
    return holder;
  }
  struct stat st {};
  char bytes[longest_lock_bytes + 1];
  ssize_t n = -1;
  int read_error = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= longest_lock_bytes) {
    n = ::read(fd, bytes, sizeof bytes);
    if (n < 0) read_error = errno;
  }
  ::close(fd);
  holder.device = st.st_dev;
  holder.inode = st.st_ino;
  if (read_error != 0) {
    holder.found = Found::unreadable;
    holder.error = std::strerror(read_error);
    return holder;
  }
  holder.pid = n < 0 ? -1 : pid_of_lock_text(std::string(bytes, static_cast<std::size_t>(n)));
  holder.found = found_for_pid(holder.pid);
  return holder;
}

std::string held_reason(const std::string& path, const LockHolder& holder) {
  const std::string remove_hint = "; remove it if no program uses the port";
  switch (holder.found) {
    case Found::live: {
      std::string name = process_name("/proc", holder.pid);
      return "in use by process " + std::to_string(holder.pid) +
             (name.empty() ? "" : " (" + name + ")");
    }
    case Found::unreadable:
      return "locked by " + path + ", which cannot be read (" + holder.error + ")" + remove_hint;
    default:
      return "locked by " + path + ", which holds no process id" + remove_hint;
  }
}

std::string stale_notice(const std::string& path, const LockHolder& holder) {
  std::string pid = std::to_string(holder.pid);
  if (holder.found == Found::own_number) {
    return "removed the stale lock file " + path + " of an earlier process numbered " + pid +
           " as this one is";
  }
  return "removed the stale lock file " + path + " of process " + pid + ", which no longer runs";
}

// Removes the stale lock that was read, not one that another program has
// put in its place since: 0, or why it can't be removed (in a sticky
// folder only its owner may).
int remove_stale_lock(const std::string& path, const LockHolder& holder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (st.st_dev != holder.device || st.st_ino != holder.inode) return 0;  // look again
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// Writes the lock whole under a temporary name of this process's, then
// links it into place: 0, EEXIST when a lock is there, or why the folder
// can't be written.
int link_lock_file(const HeldLock& lock) {
  std::string temp = lock_folder + "/LTMP." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) {  // left by a killed process
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return errno;
  ::fchmod(fd, 0644);  // readable by every user's programs, whatever the umask
  bool written = ::write(fd, lock.text, lock_text_size) == static_cast<ssize_t>(lock_text_size);
  int error = written ? 0 : (errno != 0 ? errno : ENOSPC);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(temp.c_str(), lock.path) != 0) error = errno;
  ::unlink(temp.c_str());
  return error;
}

bool same_bytes(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Async-signal-safe: open, read, close, unlink.
void remove_if_own(HeldLock& lock) {
  if (lock.held == 0) return;
  int saved_errno = errno;
  int fd = open_for_reading(lock.path);
  if (fd >= 0) {
    char text[lock_text_size + 1];
    ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n == static_cast<ssize_t>(lock_text_size) && same_bytes(text, lock.text, lock_text_size)) {
      ::unlink(lock.path);
    }
  }
  lock.held = 0;
  errno = saved_errno;
}

bool held_here(const std::string& path) {
  for (const HeldLock& lock : held_locks) {
    if (lock.held != 0 && path == lock.path) return true;
  }
  return false;
}

int free_slot() {
  for (int slot = 0; slot < held_lock_count; ++slot) {
    if (held_locks[slot].held == 0) return slot;
  }
  return -1;
}

bool prepare_slot(HeldLock& lock, const std::string& path) {
  if (path.size() >= sizeof lock.path) return false;
  std::memcpy(lock.path, path.c_str(), path.size() + 1);
  std::snprintf(lock.text, sizeof lock.text, "%10d\n", static_cast<int>(::getpid()));
  return true;
}

}  // namespace

bool take_tty_lock(const std::string& device_path, TtyLock& lock, std::string& reason,
                   std::string& notice) {
  lock.slot = -1;
  char resolved[PATH_MAX];
  if (::realpath(device_path.c_str(), resolved) == nullptr) return true;  // the open says why
  std::string path = lock_folder + "/" + lock_file_name(resolved);
  // This process holds the device already: its flock refuses the second use.
  if (held_here(path)) return true;
  int slot = free_slot();
  if (slot < 0 || !prepare_slot(held_locks[slot], path)) return true;
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    int error = link_lock_file(held_locks[slot]);
    if (error == 0) {
      std::atomic_signal_fence(std::memory_order_release);  // the path is whole before it counts
      held_locks[slot].held = 1;
      lock.slot = slot;
      return true;
    }
    LockHolder holder = read_lock_holder(path);
    bool stale = holder.found == Found::stale || holder.found == Found::own_number;
    // A folder that can't be written: only a live holder's lock counts.
    if (error != EEXIST && (holder.found == Found::nothing || stale)) return true;
    if (holder.found == Found::nothing) continue;  // gone meanwhile
    if (!stale) {
      reason = held_reason(path, holder);
      return false;
    }
    notice = stale_notice(path, holder);
    if (int removal = remove_stale_lock(path, holder); removal != 0) {
      notice = "can't remove the stale lock file " + path + " (" + std::strerror(removal) +
               "); the port is used without one";
      return true;
    }
  }
  reason = "in use by another program";  // its lock came back at every attempt
  return false;
}

void give_back_tty_lock(TtyLock& lock) {
  if (lock.slot < 0) return;
  remove_if_own(held_locks[lock.slot]);
  lock.slot = -1;
}

void remove_held_tty_locks() {
  for (HeldLock& lock : held_locks) remove_if_own(lock);
}

void use_tty_lock_folder(const std::string& folder) {
  lock_folder = folder;
}

const std::string& tty_lock_folder() {
  return lock_folder;
}

}  // namespace pc::internal
