// DOS files by name: open, read, write, position, size, commit, close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/atomic_replace.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/run_trace.h"
#include "platform/host/signal_window.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/machine.h"

namespace pc::dos {
namespace {

static_assert(path_limit + 1 == PATH_MAX, "a name of path_limit characters and its zero");
// A file's position and size are 64-bit on every build (_FILE_OFFSET_BITS=64
// on 32-bit systems): a file of 2 GiB or more is sent whole.
static_assert(sizeof(off_t) == 8, "64-bit file offsets");

constexpr std::size_t read_buffer_size = 64 * 1024;
// Handles 0 to 4 are the standard ones of DOS; files get the next ones.
constexpr FileHandle first_file_handle = 5;

struct OpenFile {
  OpenMode mode = OpenMode::read;
  std::string path;
  // read mode: the descriptor and a window of the file
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  std::uint64_t buffer_offset = 0;  // file offset of buffer[0]
  std::size_t buffer_count = 0;
  std::uint64_t descriptor_offset = 0;  // where the descriptor's next read starts
  // The size the open found, the answer to the first file_size asked before
  // a read; later ones ask the file again (it may be growing).
  std::uint64_t size_at_open = 0;
  bool size_at_open_current = false;
  // read_write mode: the whole file, and the file as it was read (its
  // mode, owner and group are kept; it must still be there at the commit)
  std::vector<std::uint8_t> content;
  struct stat as_read {};
  bool dirty = false;
  std::uint64_t position = 0;
};

std::vector<std::unique_ptr<OpenFile>>& open_files() {
  static std::vector<std::unique_ptr<OpenFile>> files;
  return files;
}

std::uint16_t open_error(int error) {
  switch (error) {
    case ENOENT:
      return error_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return error_path_not_found;
    default:
      return error_access_denied;
  }
}

OpenFile* find_open(FileHandle handle) {
  auto& files = open_files();
  std::size_t index = static_cast<std::size_t>(handle - first_file_handle);
  if (handle < first_file_handle || index >= files.size()) return nullptr;
  return files[index].get();
}

FileHandle store_open(std::unique_ptr<OpenFile> file) {
  auto& files = open_files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) {
      files[i] = std::move(file);
      return first_file_handle + static_cast<FileHandle>(i);
    }
  }
  files.push_back(std::move(file));
  return first_file_handle + static_cast<FileHandle>(files.size() - 1);
}

bool read_whole(int fd, std::vector<std::uint8_t>& content) {
  std::uint8_t chunk[read_buffer_size];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content.insert(content.end(), chunk, chunk + n);
  }
}

// A read_write file is the target of a link when the name is a link, so the
// new copy replaces the file itself and not the link.
std::string resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// A name found as a file may be something else by the time it is opened
// (the first file is found before the connect sequence and opened after
// it): the open does not wait for a FIFO's writer or a device's carrier,
// and what is not a regular file after it counts as missing, as does the
// run's own trace. The descriptor keeps O_NONBLOCK, which means nothing to
// a regular file's reads.
std::uint16_t open_for_reading(const std::string& path, std::unique_ptr<OpenFile>& file) {
  int fd = internal::call_letting_signals_in(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return open_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || run_trace::pass_over_if_trace(path, st)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? error_access_denied : error_file_not_found;
  }
  file->fd = fd;
  file->buffer.resize(read_buffer_size);
  file->size_at_open = static_cast<std::uint64_t>(st.st_size);
  file->size_at_open_current = true;
  return error_none;
}

std::uint16_t open_for_update(const std::string& path, std::unique_ptr<OpenFile>& file) {
  std::string target = resolved_path(path);
  int fd = internal::call_letting_signals_in(
      [&] { return ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return open_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error_access_denied;
  }
  // A write-protected file is refused as DOS refuses it; the running
  // program's own file (ETXTBSY) is fine, it is replaced, not written. The
  // new copy is made in the file's folder, so that must take it too.
  if ((::access(target.c_str(), W_OK) != 0 && errno != ETXTBSY) ||
      ::access(internal::directory_of(target).c_str(), W_OK) != 0) {
    ::close(fd);
    return error_access_denied;
  }
  bool read_ok = read_whole(fd, file->content);
  ::close(fd);
  if (!read_ok) return error_read_fault;
  file->path = target;
  file->as_read = st;
  return error_none;
}

// The next window of the file from `file.position`: true when the read
// worked (an empty window at the end of the file). A regular file's read
// is made without a signal window: it waits on nothing that a signal would
// cut short (a disk, or a network file system's server, whose waits only
// SIGKILL ends). The descriptor is moved only where the position is not
// already where it stands.
bool fill_buffer(OpenFile& file) {
  if (file.descriptor_offset != file.position &&
      ::lseek(file.fd, static_cast<off_t>(file.position), SEEK_SET) < 0) {
    return false;
  }
  file.descriptor_offset = file.position;
  ssize_t n;
  do {
    n = ::read(file.fd, file.buffer.data(), file.buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  file.buffer_offset = file.position;
  file.buffer_count = static_cast<std::size_t>(n);
  file.descriptor_offset += file.buffer_count;
  file.size_at_open_current = false;
  return true;
}

// A read gives what one window of the file holds: a window shorter than
// the buffer is the end of the file as it stands, and the next read asks
// the file again.
std::uint16_t read_buffered(OpenFile& file, std::uint8_t* out, std::size_t count,
                            std::size_t& got) {
  got = 0;
  bool filled = false;
  while (got < count) {
    std::uint64_t end = file.buffer_offset + file.buffer_count;
    if (file.position < file.buffer_offset || file.position >= end) {
      if (filled && file.buffer_count < file.buffer.size()) return error_none;
      if (!fill_buffer(file)) return error_read_fault;
      filled = true;
      if (file.buffer_count == 0) return error_none;  // end of file
      continue;
    }
    std::size_t at = static_cast<std::size_t>(file.position - file.buffer_offset);
    std::size_t take = std::min(count - got, file.buffer_count - at);
    std::copy_n(file.buffer.data() + at, take, out + got);
    got += take;
    file.position += take;
  }
  return error_none;
}

std::uint16_t read_held(OpenFile& file, std::uint8_t* out, std::size_t count, std::size_t& got) {
  got = 0;
  if (file.position >= file.content.size()) return error_none;
  std::size_t at = static_cast<std::size_t>(file.position);
  got = std::min(count, file.content.size() - at);
  std::copy_n(file.content.data() + at, got, out);
  file.position += got;
  return error_none;
}

}  // namespace

// File work (open, commit, close) begins with standard output written out:
// a "WAIT..." or a progress message shows before the disk is busy.
std::uint16_t open_file(const char* name, OpenMode mode, FileHandle& handle) {
  internal::call_boundary();
  internal::flush_stdout();
  auto file = std::make_unique<OpenFile>();
  file->mode = mode;
  file->path = internal::host_path(name);
  std::uint16_t error = mode == OpenMode::read ? open_for_reading(file->path, file)
                                               : open_for_update(file->path, file);
  if (error != error_none) return error;
  handle = store_open(std::move(file));
  return error_none;
}

std::uint16_t read_file(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                        std::size_t& got) {
  internal::call_boundary();
  got = 0;
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  return file->mode == OpenMode::read ? read_buffered(*file, buffer, count, got)
                                      : read_held(*file, buffer, count, got);
}

std::uint16_t write_file(FileHandle handle, const std::uint8_t* bytes, std::size_t count) {
  internal::call_boundary();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->mode == OpenMode::read) return error_access_denied;
  // A read_write file is held in memory: a position beyond what memory can
  // address (on a 32-bit system) is a write that can't be made there.
  if (file->position > file->content.max_size() - count) return error_write_fault;
  std::size_t at = static_cast<std::size_t>(file->position);
  if (file->content.size() < at + count) file->content.resize(at + count);
  std::copy_n(bytes, count, file->content.data() + at);
  file->position += count;
  file->dirty = file->dirty || count > 0;
  return error_none;
}

std::uint16_t seek_file(FileHandle handle, std::uint64_t offset) {
  internal::call_boundary();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  file->position = offset;
  return error_none;
}

std::uint16_t file_size(FileHandle handle, std::uint64_t& size) {
  internal::call_boundary();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->mode == OpenMode::read_write) {
    size = file->content.size();
    return error_none;
  }
  if (file->size_at_open_current) {
    file->size_at_open_current = false;
    size = file->size_at_open;
    return error_none;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return error_read_fault;
  size = static_cast<std::uint64_t>(st.st_size);
  return error_none;
}

std::uint16_t commit_file(FileHandle handle) {
  internal::call_boundary();
  internal::flush_stdout();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->mode == OpenMode::read || !file->dirty) return error_none;
  std::uint16_t error = internal::replace_file(file->path, file->content, file->as_read);
  if (error == error_none) file->dirty = false;
  return error;
}

std::uint16_t close_file(FileHandle handle) {
  internal::call_boundary();
  internal::flush_stdout();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->fd >= 0) ::close(file->fd);
  open_files()[static_cast<std::size_t>(handle - first_file_handle)].reset();
  return error_none;
}

}  // namespace pc::dos

namespace pc::internal {

void close_open_files() {
  for (auto& file : dos::open_files()) {
    if (file && file->fd >= 0) ::close(file->fd);
    file.reset();
  }
}

}  // namespace pc::internal
