// Replacing a file whole: a complete new copy beside it, renamed over it.
#include "platform/host/atomic_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/directory_entries.h"
#include "platform/host/standard_streams.h"
#include "platform/lines/visible_name.h"

namespace pc::internal {
namespace {

CommitFault& pending_fault() {
  static CommitFault fault = CommitFault::none;
  return fault;
}

struct PendingAction {
  CommitFault step = CommitFault::none;
  void (*action)() = nullptr;
};

PendingAction& pending_action() {
  static PendingAction pending;
  return pending;
}

// Runs an action set for this step, then tells whether a fault set for it
// fires; each is cleared once it has.
bool fault_fires(CommitFault step) {
  PendingAction& pending = pending_action();
  if (pending.step == step && pending.action != nullptr) {
    void (*action)() = pending.action;
    pending = PendingAction{};
    action();
  }
  if (pending_fault() != step) return false;
  pending_fault() = CommitFault::none;
  return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string base_name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The new copy of a file is written under ".NAME.new-PID-N" beside it.
std::string new_copy_prefix(const std::string& name) {
  return "." + name + ".new-";
}

// The folder that holds the file, opened once: every step of the commit
// (the tidy-up, the new copy, the checks, the rename) is made relative to
// it, so a folder that another user renames or replaces by a link meanwhile
// can't lead the copy anywhere else. `name` is the file's name in it.
struct Folder {
  int fd = -1;
  std::string path;
  std::string name;
};

// A process killed in the middle of a commit (kill -9, power loss) leaves
// its new copy behind: the file itself is whole, but the copy would stay in
// the user's directory. Removes the copies of processes that no longer run.
void remove_abandoned_copies(const Folder& folder) {
  std::string prefix = new_copy_prefix(folder.name);
  int listing_fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (d == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return;
  }
  std::vector<std::string> names;
  int error = read_directory_names(d, names);
  ::closedir(d);
  if (error != 0) {
    // The save goes on; only the tidying of what is not read is left.
    stderr_line("rovatel: " + visible_name(folder.path) +
                ": the folder could not be read to remove copies left by " +
                "killed saves: " + std::strerror(error));
  }
  for (const std::string& name : names) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string rest(name.substr(prefix.size()));
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(folder.fd, name.c_str(), 0);
  }
}

int create_beside(const Folder& folder, std::string& temp_name) {
  remove_abandoned_copies(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name =
        new_copy_prefix(folder.name) + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd = ::openat(folder.fd, temp_name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The file's name in the folder is still the file that was read: the same
// file (not replaced by another, a package upgrade for one), not written
// since.
bool unchanged_since_read(const Folder& folder, const struct stat& then) {
  struct stat now {};
  if (::fstatat(folder.fd, folder.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Opens the folder of `path` (itself no link, on the file's device) and
// checks, before anything is made there, that it holds the file as read. A
// DOS error code: 0; 1Dh when the folder is gone or can't be opened; 20h
// when the folder or the file in it is no longer the one read.
std::uint16_t open_folder(const std::string& path, const struct stat& as_read, Folder& folder) {
  folder.path = directory_of(path);
  folder.name = base_name_of(path);
  folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return dos::error_replaced_meanwhile;
    return errno == EACCES ? dos::error_access_denied : dos::error_write_fault;
  }
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0 || st.st_dev != as_read.st_dev ||
      !unchanged_since_read(folder, as_read)) {
    ::close(folder.fd);
    folder.fd = -1;
    return dos::error_replaced_meanwhile;
  }
  return dos::error_none;
}

// The new copy gets the old file's owner and group (a copy made by root
// would be root's) before its mode, which a change of owner may clear; both
// after its content, since the kernel takes the set-user-ID and set-group-ID
// bits off a file that a process without the privilege to keep them writes.
bool give_owner_and_mode(int fd, const struct stat& as_read) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != as_read.st_uid || made.st_gid != as_read.st_gid) &&
      ::fchown(fd, as_read.st_uid, as_read.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, as_read.st_mode & 07777) == 0;
}

// Writes the new copy in the folder and renames it over the file's name.
std::uint16_t commit_in(const Folder& folder, const std::vector<std::uint8_t>& content,
                        struct stat& as_read) {
  std::string temp_name;
  int fd =
      fault_fires(CommitFault::create) ? (errno = ENOSPC, -1) : create_beside(folder, temp_name);
  if (fd < 0)
    return errno == EACCES || errno == EROFS ? dos::error_access_denied : dos::error_write_fault;
  bool ok = !fault_fires(CommitFault::write) && write_all(fd, content);
  if (ok && !give_owner_and_mode(fd, as_read)) {
    ::close(fd);
    ::unlinkat(folder.fd, temp_name.c_str(), 0);
    return dos::error_access_denied;
  }
  ok = ok && !fault_fires(CommitFault::sync) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && !fault_fires(CommitFault::rename);
  if (ok && !unchanged_since_read(folder, as_read)) {
    ::unlinkat(folder.fd, temp_name.c_str(), 0);
    return dos::error_replaced_meanwhile;
  }
  ok = ok && ::renameat(folder.fd, temp_name.c_str(), folder.fd, folder.name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(folder.fd, temp_name.c_str(), 0);
    return dos::error_write_fault;
  }
  ::fsync(folder.fd);
  // A later commit replaces this copy.
  ::fstatat(folder.fd, folder.name.c_str(), &as_read, AT_SYMLINK_NOFOLLOW);
  return dos::error_none;
}

}  // namespace

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes a complete new copy beside the file and renames it over the file:
// the file on disk is the old one or the new one, whole.
std::uint16_t replace_file(const std::string& path, const std::vector<std::uint8_t>& content,
                           struct stat& as_read) {
  Folder folder;
  std::uint16_t error = open_folder(path, as_read, folder);
  if (error != dos::error_none) return error;
  error = commit_in(folder, content, as_read);
  ::close(folder.fd);
  return error;
}

void run_at_commit_step(CommitFault step, void (*action)()) {
  pending_action() = PendingAction{step, action};
}

void inject_commit_fault(CommitFault fault) {
  pending_fault() = fault;
}

}  // namespace pc::internal
