// DOS files by name, the directory search with its transfer area. Standard
// input and output and the command tail live in host_io.cpp.
#include "platform/dos_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/dos_names.h"
#include "platform/host/host_io.h"
#include "platform/machine/machine.h"

namespace pc::dos {
namespace {

static_assert(path_limit + 1 == PATH_MAX, "a name of path_limit characters and its zero");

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
  // read_write mode: the whole file, and the mode it keeps
  std::vector<std::uint8_t> content;
  mode_t file_mode = 0;
  bool dirty = false;
  std::uint64_t position = 0;
};

std::vector<std::unique_ptr<OpenFile>>& open_files() {
  static std::vector<std::unique_ptr<OpenFile>> files;
  return files;
}

internal::CommitFault& pending_fault() {
  static internal::CommitFault fault = internal::CommitFault::none;
  return fault;
}

bool fault_fires(internal::CommitFault step) {
  if (pending_fault() != step) return false;
  pending_fault() = internal::CommitFault::none;
  return true;
}

std::string host_path(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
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

std::uint16_t open_for_reading(const std::string& path, std::unique_ptr<OpenFile>& file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return open_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return error_access_denied;
  }
  file->fd = fd;
  file->buffer.resize(read_buffer_size);
  return error_none;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::uint16_t open_for_update(const std::string& path, std::unique_ptr<OpenFile>& file) {
  std::string target = resolved_path(path);
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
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
      ::access(directory_of(target).c_str(), W_OK) != 0) {
    ::close(fd);
    return error_access_denied;
  }
  bool read_ok = read_whole(fd, file->content);
  ::close(fd);
  if (!read_ok) return error_read_fault;
  file->path = target;
  file->file_mode = st.st_mode & 07777;
  return error_none;
}

std::uint16_t read_buffered(OpenFile& file, std::uint8_t* out, std::size_t count,
                            std::size_t& got) {
  got = 0;
  while (got < count) {
    std::uint64_t end = file.buffer_offset + file.buffer_count;
    if (file.position < file.buffer_offset || file.position >= end) {
      if (::lseek(file.fd, static_cast<off_t>(file.position), SEEK_SET) < 0) {
        return error_read_fault;
      }
      ssize_t n;
      do {
        n = ::read(file.fd, file.buffer.data(), file.buffer.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return error_read_fault;
      file.buffer_offset = file.position;
      file.buffer_count = static_cast<std::size_t>(n);
      if (n == 0) return error_none;  // end of file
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
  while (dirent* entry = ::readdir(d)) {
    std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string rest(name.substr(prefix.size()));
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink((dir + "/" + std::string(name)).c_str());
  }
  ::closedir(d);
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

void sync_directory(const std::string& path) {
  int dir_fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  ::fsync(dir_fd);
  ::close(dir_fd);
}

// Writes a complete new copy beside the file and renames it over the file:
// the file on disk is the old one or the new one, whole.
std::uint16_t replace_file(const OpenFile& file) {
  using internal::CommitFault;
  std::string temp_path;
  int fd =
      fault_fires(CommitFault::create) ? (errno = ENOSPC, -1) : create_beside(file.path, temp_path);
  if (fd < 0) return errno == EACCES || errno == EROFS ? error_access_denied : error_write_fault;
  bool ok = ::fchmod(fd, file.file_mode) == 0 && !fault_fires(CommitFault::write) &&
            write_all(fd, file.content) && !fault_fires(CommitFault::sync) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && !fault_fires(CommitFault::rename) &&
       ::rename(temp_path.c_str(), file.path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_path.c_str());
    return error_write_fault;
  }
  sync_directory(file.path);
  return error_none;
}

// --- directory search ---

struct Search {
  bool active = false;
  std::string directory;
  std::string name_pattern;
  std::vector<std::string> entries;  // in the directory's own order
  std::size_t next = 0;
  // The directory, held open while the search goes on: its entries are
  // looked at through it, whatever the length of the path to it.
  int directory_fd = -1;
};

Search& search() {
  static Search s;
  return s;
}

std::array<std::uint8_t, transfer_area_size>& area() {
  static std::array<std::uint8_t, transfer_area_size> a{};
  return a;
}

// Names beginning with a dot are hidden (and "." and ".." are no files).
bool is_visible_name(const std::string& name) {
  return !name.empty() && name[0] != '.';
}

bool is_regular_file(const std::string& directory, const std::string& name) {
  struct stat st;
  std::string path = directory + "/" + name;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_entry(int directory_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(directory_fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

void end_search(Search& s) {
  if (s.directory_fd >= 0) ::close(s.directory_fd);
  s = Search{};
}

// Reads the directory's entries, in its own order; false when it can't be
// read.
bool read_entries(Search& s) {
  s.directory_fd = ::open(s.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.directory_fd < 0) return false;
  DIR* dir = ::fdopendir(::dup(s.directory_fd));
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) s.entries.emplace_back(entry->d_name);
  ::closedir(dir);
  return true;
}

void place_found_name(const std::string& name) {
  auto& a = area();
  std::size_t length = std::min(name.size(), transfer_area_size - transfer_area_name_offset - 1);
  std::copy_n(name.data(), length, a.data() + transfer_area_name_offset);
  a[transfer_area_name_offset + length] = 0;
}

std::uint16_t continue_search() {
  Search& s = search();
  while (s.active && s.next < s.entries.size()) {
    const std::string& name = s.entries[s.next++];
    if (!is_visible_name(name)) continue;
    if (!internal::dos_name_matches(s.name_pattern, name)) continue;
    if (!is_regular_entry(s.directory_fd, name)) continue;
    place_found_name(name);
    return error_none;
  }
  end_search(s);
  return error_no_more_files;
}

}  // namespace

// File work (open, commit, close) begins with standard output written out:
// a "WAIT..." or a progress line shows before the disk is busy.
std::uint16_t open_file(const char* name, OpenMode mode, FileHandle& handle) {
  internal::call_boundary();
  internal::flush_stdout();
  auto file = std::make_unique<OpenFile>();
  file->mode = mode;
  file->path = host_path(name);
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
  std::size_t at = static_cast<std::size_t>(file->position);
  if (file->content.size() < at + count) file->content.resize(at + count);
  std::copy_n(bytes, count, file->content.data() + at);
  file->position += count;
  file->dirty = file->dirty || count > 0;
  return error_none;
}

std::uint16_t seek_file(FileHandle handle, std::uint32_t offset) {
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
  std::uint16_t error = replace_file(*file);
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

std::uint16_t find_first(const char* pattern, std::uint16_t /*attributes*/) {
  internal::call_boundary();
  Search& s = search();
  end_search(s);
  std::string path = host_path(pattern);
  std::size_t slash = path.rfind('/');
  s.directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  s.name_pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A file of exactly that name is found alone, with one look-up: a name
  // that holds a "?" or "*" of its own is that file, not a pattern, and a
  // plain name costs no reading of its directory.
  if (is_visible_name(s.name_pattern) && is_regular_file(s.directory, s.name_pattern)) {
    place_found_name(s.name_pattern);
    return error_none;
  }
  if (!read_entries(s)) {
    end_search(s);
    return error_path_not_found;
  }
  s.active = true;
  return continue_search() == error_none ? error_none : error_file_not_found;
}

std::uint16_t find_next() {
  internal::call_boundary();
  return continue_search();
}

const std::uint8_t* transfer_area() {
  return area().data();
}

std::string running_program_file() {
  if (const internal::HostStandIns* s = internal::host_stand_ins())
    return s->running_program_file();
  return internal::resolved_running_program();
}

std::string true_name(const char* name) {
  char resolved[PATH_MAX];
  if (::realpath(host_path(name).c_str(), resolved) == nullptr) return {};
  return resolved;
}

}  // namespace pc::dos

namespace pc::internal {

void inject_commit_fault(CommitFault fault) {
  dos::pending_fault() = fault;
}

// /proc/self/exe names the file the process was started from; it is that
// file still when the name leads to the same file (not deleted, not
// replaced by another since).
std::string resolved_running_program() {
  constexpr const char* own_executable = "/proc/self/exe";
  char name[PATH_MAX];
  ssize_t length = ::readlink(own_executable, name, sizeof name - 1);
  if (length <= 0) return {};
  name[length] = '\0';
  struct stat running {};
  struct stat named {};
  if (::stat(own_executable, &running) != 0 || ::stat(name, &named) != 0) return {};
  if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return {};
  return name;
}

}  // namespace pc::internal
