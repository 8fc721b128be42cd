// Lock files of ttys: made whole under a temporary name nobody can know
// before (mkstemp in the lock folder) and linked into place, so that no
// reader ever sees half a lock and nothing another user put in the folder
// stands in the way; a stale one (its process gone) removed with a line
// saying so; given back only while it is still this process's own.
#include "platform/lines/tty/tty_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/lock_file_format.h"

namespace pc::internal {
namespace {

// Each name of each port a process can hold, with room for a test's few more.
constexpr int held_lock_count = 4 * most_lock_names;
constexpr std::size_t lock_text_size = 11;  // ten characters and a line feed
constexpr int lock_attempts = 3;

struct HeldLock {
  volatile sig_atomic_t held = 0;
  char path[PATH_MAX] = {};
  char text[16] = {};  // the lock's text and its NUL
};

HeldLock held_locks[held_lock_count];
std::string lock_folder = "/var/lock";
std::vector<std::string> link_folders = {"/dev", "/dev/serial/by-id", "/dev/serial/by-path"};

// The links of the link folders that lead to the device at `resolved`.
std::vector<std::string> links_to(const std::string& resolved) {
  std::vector<std::string> links;
  for (const std::string& folder : link_folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      std::string link = folder + "/" + entry->d_name;
      struct stat st {};
      if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
      char target[PATH_MAX];
      // /dev/stdin and the like lead through /proc to whatever this process holds.
      ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0 ||
          std::string_view(target, static_cast<std::size_t>(length)).starts_with("/proc/")) {
        continue;
      }
      if (::realpath(link.c_str(), target) != nullptr && resolved == target) links.push_back(link);
    }
    ::closedir(dir);
  }
  return links;
}

// The names of the device's lock: those of the name given, then those of
// its links, each once.
std::vector<std::string> all_lock_names(const std::string& device_path,
                                        const std::string& resolved) {
  std::vector<std::string> names = lock_file_names(device_path, resolved);
  if (names.empty()) return names;
  for (const std::string& link : links_to(resolved)) {
    for (const std::string& name : lock_file_names(link, resolved)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

enum class Found { nothing, live, stale, own_number, no_process_id, unreadable };

struct LockHolder {
  Found found = Found::nothing;
  long pid = 0;
  std::string error;  // why it can't be read
  dev_t device = 0;   // the file read, so that only that one is removed
  ino_t inode = 0;
};

int open_for_reading(const char* path) {
  return ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  LockFileRead read = read_lock_file(path);
  LockHolder holder;
  holder.device = read.device;
  holder.inode = read.inode;
  if (!read.exists) return holder;
  if (read.error != 0) {
    holder.found = Found::unreadable;
    holder.error = std::strerror(read.error);
    return holder;
  }
  holder.pid = read.pid;
  holder.found = found_for_pid(read.pid);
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

// Writes the lock whole under a temporary name of its own, made anew where
// no name stood, then links it into place: 0, EEXIST when a lock is there,
// or why the folder can't be written.
int link_lock_file(const HeldLock& lock) {
  std::string temp = lock_folder + "/LTMP.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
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

enum class Taken { held, refused, not_made, another_device };

// Whether process `pid` has the device at `resolved` open, as its open
// files in /proc show; true too where they can't be read (another user's
// process, without root), so that its lock is honoured.
bool holds_device_open(long pid, const std::string& resolved) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return errno != ENOENT;
  bool found = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // A listing cut short by an error: the holder may have it open.
      found = errno != 0;
      break;
    }
    char target[PATH_MAX];
    std::string link = fds + "/" + entry->d_name;
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (resolved == target) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Takes the lock at `path` into `slot`: held; refused with `reason` (a live
// holder, a lock that holds no process id); or not made (the folder can't
// be written, a stale lock can't be removed), with the line that says so
// in `unmade`. A stale lock removed on the way adds a notice, one for each
// process whose locks were removed (`stale_pids`): a killed run's lock
// under all its names is one line. A name of the other tools' (`alias`,
// the last component of a path) can be another device's too (two links
// named com1 in two folders): a live lock under it counts only when its
// holder has this device (`resolved`) open, else it is another device's
// and left alone.
Taken take_one_lock(const std::string& path, bool alias, const std::string& resolved, int slot,
                    std::string& reason, std::vector<std::string>& notices,
                    std::vector<long>& stale_pids, std::string& unmade) {
  HeldLock& held = held_locks[slot];
  if (!prepare_slot(held, path)) {
    unmade = "can't make the lock file " + path + " (" + std::strerror(ENAMETOOLONG) +
             "); the port is used without one";
    return Taken::not_made;
  }
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    int error = link_lock_file(held);
    if (error == 0) {
      std::atomic_signal_fence(std::memory_order_release);  // the path is whole before it counts
      held.held = 1;
      return Taken::held;
    }
    LockHolder holder = read_lock_holder(path);
    bool stale = holder.found == Found::stale || holder.found == Found::own_number;
    // A folder that can't be written: only a live holder's lock counts.
    if (error != EEXIST && (holder.found == Found::nothing || stale)) {
      unmade = "can't make the lock file " + path + " (" + std::strerror(error) +
               "); the port is used without one";
      return Taken::not_made;
    }
    if (holder.found == Found::nothing) continue;  // gone meanwhile
    if (alias && holder.found == Found::live && !holds_device_open(holder.pid, resolved)) {
      return Taken::another_device;
    }
    if (!stale) {
      reason = held_reason(path, holder);
      return Taken::refused;
    }
    if (int removal = remove_stale_lock(path, holder); removal != 0) {
      unmade = "can't remove the stale lock file " + path + " (" + std::strerror(removal) +
               "); the port is used without one";
      return Taken::not_made;
    }
    if (std::find(stale_pids.begin(), stale_pids.end(), holder.pid) == stale_pids.end()) {
      stale_pids.push_back(holder.pid);
      notices.push_back(stale_notice(path, holder));
    }
  }
  reason = "in use by another program";  // its lock came back at every attempt
  return Taken::refused;
}

}  // namespace

bool take_tty_lock(const std::string& device_path, TtyLock& lock, std::string& reason,
                   std::vector<std::string>& notices) {
  lock = TtyLock{};
  char resolved[PATH_MAX];
  if (::realpath(device_path.c_str(), resolved) == nullptr) return true;  // the open says why
  std::vector<std::string> names = all_lock_names(device_path, resolved);
  // A path with no name (the root folder) is no device: the open says so.
  if (names.empty()) return true;
  // This process holds the device already: its flock refuses the second use.
  if (held_here(lock_folder + "/" + names.front())) return true;
  std::string unmade;
  std::vector<long> stale_pids;
  for (const std::string& name : names) {
    int slot = free_slot();
    if (slot < 0 || lock.count == most_lock_names) break;
    std::string lock_unmade;
    Taken taken = take_one_lock(lock_folder + "/" + name, name != names.front(), resolved, slot,
                                reason, notices, stale_pids, lock_unmade);
    if (taken == Taken::refused) {
      give_back_tty_lock(lock);
      return false;
    }
    if (taken == Taken::held) lock.slots[lock.count++] = slot;
    if (unmade.empty()) unmade = lock_unmade;
  }
  if (!unmade.empty()) notices.push_back(unmade);  // once, for all the names
  return true;
}

void give_back_tty_lock(TtyLock& lock) {
  for (int i = 0; i < lock.count; ++i) remove_if_own(held_locks[lock.slots[i]]);
  lock = TtyLock{};
}

void remove_held_tty_locks() {
  for (HeldLock& lock : held_locks) remove_if_own(lock);
}

void use_tty_link_folders(const std::vector<std::string>& folders) {
  link_folders = folders;
}

void use_tty_lock_folder(const std::string& folder) {
  lock_folder = folder;
}

const std::string& tty_lock_folder() {
  return lock_folder;
}

}  // namespace pc::internal
