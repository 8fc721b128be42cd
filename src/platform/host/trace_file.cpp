// The run trace's file on POSIX (see trace_file.h).
#include "platform/host/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/signals.h"

namespace pc::internal {

bool file_begins_with(const std::string& path, std::string_view mark) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO that
  // has no writer.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string start(mark.size(), '\0');
  // A directory can be opened for reading too, so the type is checked before the read. A file
  // shorter than the mark gives a short count and so false.
  bool begins = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                read(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
                start == mark;
  close(fd);
  return begins;
}

TraceFile create_trace_file(const std::string& path, std::string_view mark, std::string& reason) {
  // O_EXCL refuses any name that exists, so an old file is never opened and overwritten here; it
  // has to pass the checks below and be unlinked first.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      reason = S_ISLNK(st.st_mode) ? "a symbolic link, not followed" : "not a regular file";
      return no_trace_file;
    }
    if (!file_begins_with(path, mark)) {
      reason = "a file that is not a run trace, left alone";
      return no_trace_file;
    }
    // ENOENT means the name went away by itself, which serves as well. The second open keeps
    // O_EXCL, so a file put there in between makes it fail instead of being written over.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) fd = open(path.c_str(), flags, 0600);
  }
  // A reason passed in non-empty is kept, so callers start with an empty one to get the system's
  // text.
  if (fd < 0 && reason.empty()) reason = std::strerror(errno);
  return fd < 0 ? no_trace_file : fd;
}

FileIdentity identity_of(TraceFile file) {
  struct stat st {};
  if (fstat(static_cast<int>(file), &st) != 0) return {};
  return FileIdentity{true, static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)};
}

FileIdentity identity_of_path(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return FileIdentity{true, static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)};
}

// The write lets the break signals through: on a slow file system (NFS,
// FUSE) one that comes ends the write (EINTR), and the signal is acted on
// at the next platform-call boundary.
long write_trace_file(TraceFile file, const char* bytes, std::size_t count, std::string& reason) {
  machine::open_signal_window();
  ssize_t n = write(static_cast<int>(file), bytes, count);
  // Saved at once, since closing the window may change errno.
  int error = errno;
  machine::close_signal_window();
  if (n > 0) return static_cast<long>(n);
  if (n < 0 && error == EINTR) return 0;
  reason = n < 0 ? std::strerror(error) : "nothing written";
  return -1;
}

void close_trace_file(TraceFile file) {
  close(static_cast<int>(file));
}

}  // namespace pc::internal
