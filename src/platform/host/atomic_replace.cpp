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
#include "platform/host/visible_name.h"

namespace pc::internal {
namespace {

CommitFault& pending_fault() {
  static CommitFault fault = CommitFault::none;
  return fault;
}

bool fault_fires(CommitFault step) {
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
std::string new_copy_prefix(const std::string& path) {
  return "." + base_name_of(path) + ".new-";
}

// A process killed in the middle of a commit (kill -9, power loss) leaves
// its new copy behind: the file itself is whole, but the copy would stay in
// the user's directory. Removes the copies of processes that no longer run.
void remove_abandoned_copies(const std::string& path) {
  std::string dir = directory_of(path);
  std::string prefix = new_copy_prefix(path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  int error = read_directory_names(d, names);
  ::closedir(d);
  if (error != 0) {
    // The save goes on; only the tidying of what is not read is left.
    stderr_line("rovatel: " + visible_name(dir) +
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
    ::unlink((dir + "/" + name).c_str());
  }
}

int create_beside(const std::string& path, std::string& temp_path) {
  std::string dir = directory_of(path);
  remove_abandoned_copies(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = dir + "/" + new_copy_prefix(path) + std::to_string(::getpid()) + "-" +
                std::to_string(attempt);
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// `path` is still the file that was read: the same file (not replaced by
// another, a package upgrade for one), not written since.
bool unchanged_since_read(const std::string& path, const struct stat& then) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// The new copy gets the old file's owner and group (a copy made by root
// would be root's) before its mode, which a change of owner may clear.
bool give_owner_and_mode(int fd, const struct stat& as_read) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != as_read.st_uid || made.st_gid != as_read.st_gid) &&
      ::fchown(fd, as_read.st_uid, as_read.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, as_read.st_mode & 07777) == 0;
}

void sync_directory(const std::string& path) {
  int dir_fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  ::fsync(dir_fd);
  ::close(dir_fd);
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
  std::string temp_path;
  int fd = fault_fires(CommitFault::create) ? (errno = ENOSPC, -1) : create_beside(path, temp_path);
  if (fd < 0)
    return errno == EACCES || errno == EROFS ? dos::error_access_denied : dos::error_write_fault;
  if (!give_owner_and_mode(fd, as_read)) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return dos::error_access_denied;
  }
  bool ok = !fault_fires(CommitFault::write) && write_all(fd, content) &&
            !fault_fires(CommitFault::sync) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && !unchanged_since_read(path, as_read)) {
    ::unlink(temp_path.c_str());
    return dos::error_replaced_meanwhile;
  }
  ok = ok && !fault_fires(CommitFault::rename) && ::rename(temp_path.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_path.c_str());
    return dos::error_write_fault;
  }
  sync_directory(path);
  ::stat(path.c_str(), &as_read);  // a later commit replaces this copy
  return dos::error_none;
}

void inject_commit_fault(CommitFault fault) {
  pending_fault() = fault;
}

}  // namespace pc::internal
