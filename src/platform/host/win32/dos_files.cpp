// DOS files by name on Windows: open, read, write, position, size, commit,
// close, and the true name of a file. A read_write file is held whole and
// committed as a complete new copy beside it, moved over the old one; a
// file that can't be replaced while it runs (the running program's own
// .exe) is renamed aside first and the new copy moved into its name, the
// old one removed at the next start.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/run_trace.h"
#include "platform/host/standard_streams.h"
#include "platform/host/win32/program_set_aside.h"
#include "platform/lines/win32/system_text.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"

namespace pc::dos {
namespace {

constexpr std::size_t read_buffer_size = 64 * 1024;
constexpr FileHandle first_file_handle = 5;  // 0 to 4 are DOS's standard handles

// The last write time and size of a file as it was read, compared again at commit to notice that
// another program changed it.
struct FileState {
  FILETIME written{};
  std::uint64_t size = 0;
};

// The mode decides which fields count. In read mode the handle stays open and content is empty; in
// read_write mode the handle is closed once the file is in memory, and reads and writes work on
// content until a commit.
struct OpenFile {
  OpenMode mode = OpenMode::read;
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;  // read mode
  std::vector<std::uint8_t> content;     // read_write mode: the whole file
  FileState as_read{};
  bool dirty = false;
  std::uint64_t position = 0;
};

// The slot index plus first_file_handle is the handle given out, so slot 0 is handle 5. A closed
// file leaves a null slot, because erasing it would shift the handles of the files after it.
std::vector<std::unique_ptr<OpenFile>>& open_files() {
  static std::vector<std::unique_ptr<OpenFile>> files;
  return files;
}

std::uint16_t open_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return error_file_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return error_path_not_found;
    // Other failures, a sharing violation among them, are reported as access denied.
    default:
      return error_access_denied;
  }
}

OpenFile* find_open(FileHandle handle) {
  auto& files = open_files();
  // For a handle below 5 this index means nothing; it is used only after the check on the next
  // line has passed.
  std::size_t index = static_cast<std::size_t>(handle - first_file_handle);
  if (handle < first_file_handle || index >= files.size()) return nullptr;
  return files[index].get();
}

FileHandle store_open(std::unique_ptr<OpenFile> file) {
  auto& files = open_files();
  // The lowest free slot is used again: with 5, 6 and 7 open, closing 6 makes the next open return
  // 6.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) {
      files[i] = std::move(file);
      return first_file_handle + static_cast<FileHandle>(i);
    }
  }
  files.push_back(std::move(file));
  return first_file_handle + static_cast<FileHandle>(files.size() - 1);
}

std::wstring wide_path(const char* name) {
  return internal::wide_of(internal::host_path(name));
}

// Shares reading, writing and deletion, so holding the file open does not stop other programs from
// changing, renaming or removing it.
HANDLE open_existing(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool state_of(HANDLE handle, FileState& state) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  state.written = info.ftLastWriteTime;
  state.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // A folder counts as a failure even though its state has been filled in.
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool read_whole(HANDLE handle, std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> chunk(read_buffer_size);
  while (true) {
    DWORD got = 0;
    if (!ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr))
      return false;
    if (got == 0) return true;
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
}

// The name stays in the file's own folder, so the later move is a rename within one volume, and
// the process id keeps two running copies of the program from using the same name.
std::wstring beside(const std::wstring& path, const wchar_t* tag) {
  return path + tag + std::to_wstring(GetCurrentProcessId());
}

// The folder takes a new file (Program Files does not without elevation).
bool folder_takes_files(const std::wstring& path) {
  // The probe is deleted by the system when its handle closes, so nothing is left to clean up.
  std::wstring probe = beside(path, L".probe-");
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// What is not a file on disk after the open counts as missing, as does the
// run's own trace.
std::uint16_t open_for_reading(OpenFile& file, const std::string& name) {
  file.handle = open_existing(file.path);
  if (file.handle == INVALID_HANDLE_VALUE) return open_error(GetLastError());
  if (GetFileType(file.handle) != FILE_TYPE_DISK || !state_of(file.handle, file.as_read) ||
      run_trace::pass_over_if_trace_at(name, name)) {
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    return error_file_not_found;
  }
  return error_none;
}

std::uint16_t open_for_update(OpenFile& file) {
  // Checked at the open, so that a read-only file or a folder that takes no new files is refused
  // before any edits are made, not at the commit.
  DWORD attributes = GetFileAttributesW(file.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return open_error(GetLastError());
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
      !folder_takes_files(file.path)) {
    return error_access_denied;
  }
  HANDLE handle = open_existing(file.path);
  if (handle == INVALID_HANDLE_VALUE) return open_error(GetLastError());
  // The state is taken before the content: a change of size or time during the read then shows as
  // a difference at the commit.
  bool read_ok = state_of(handle, file.as_read) && read_whole(handle, file.content);
  CloseHandle(handle);
  return read_ok ? error_none : error_read_fault;
}

bool same_state(const FileState& a, const FileState& b) {
  return a.size == b.size && CompareFileTime(&a.written, &b.written) == 0;
}

bool unchanged_since_read(const OpenFile& file) {
  HANDLE handle = open_existing(file.path);
  // A file that is gone or can't be opened counts as changed, so the commit is refused.
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileState now{};
  bool same = state_of(handle, now) && same_state(now, file.as_read);
  CloseHandle(handle);
  return same;
}

std::uint16_t write_copy(const std::wstring& copy, const std::vector<std::uint8_t>& content) {
  HANDLE h = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error_access_denied;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    DWORD written = 0;
    // Pieces of at most 1 MiB keep the count within a DWORD; 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    // A write that succeeds with no bytes counts as a failure, or the loop would never end.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
    ok = WriteFile(h, content.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  // Flushed before the move, so that the file's name is not given to a copy whose data is still in
  // the cache. A copy that failed is deleted and the old file stays untouched.
  ok = ok && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) DeleteFileW(copy.c_str());
  return ok ? error_none : error_write_fault;
}

// The new copy into the file's name: moved over it, or, where the file
// can't be replaced while it runs, the file renamed aside first (and put
// back when the move fails).
std::uint16_t move_into_place(const std::wstring& copy, const std::wstring& path) {
  if (MoveFileExW(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return error_none;
  }
  std::wstring aside = internal::set_aside_name(path);
  // An aside file left from an earlier commit would make the next move fail, as that move does not
  // replace.
  DeleteFileW(aside.c_str());
  if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(copy.c_str());
    return error_access_denied;
  }
  if (!MoveFileExW(copy.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(copy.c_str());
    return error_access_denied;
  }
  DeleteFileW(aside.c_str());  // refused while it runs: the next start removes it
  return error_none;
}

std::uint16_t replace_file(OpenFile& file) {
  if (!unchanged_since_read(file)) return error_replaced_meanwhile;
  std::wstring copy = beside(file.path, L".new-");
  if (std::uint16_t error = write_copy(copy, file.content); error != error_none) return error;
  if (std::uint16_t error = move_into_place(copy, file.path); error != error_none) return error;
  // The file on disk is now our own copy with a new write time. Without taking its state again, a
  // second commit on the same handle would take it for another program's change.
  HANDLE handle = open_existing(file.path);
  if (handle != INVALID_HANDLE_VALUE) {
    state_of(handle, file.as_read);
    CloseHandle(handle);
  }
  return error_none;
}

std::uint16_t read_buffered(OpenFile& file, std::uint8_t* out, std::size_t count,
                            std::size_t& got) {
  LARGE_INTEGER at{};
  // The position is set anew for each read, so seek_file only has to store a number.
  at.QuadPart = static_cast<LONGLONG>(file.position);
  if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN)) return error_read_fault;
  got = 0;
  while (got < count) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, read_buffer_size));
    if (!ReadFile(file.handle, out + got, want, &n, nullptr)) return error_read_fault;
    // End of file: a short count with error_none, not an error. The position moves only when the
    // whole call succeeds.
    if (n == 0) break;
    got += n;
  }
  file.position += got;
  return error_none;
}

std::uint16_t read_held(OpenFile& file, std::uint8_t* out, std::size_t count, std::size_t& got) {
  got = 0;
  // At or past the end nothing is read, and the subtraction below can't wrap. With 10 bytes held,
  // position 8 and count 5, got is 2.
  if (file.position >= file.content.size()) return error_none;
  std::size_t at = static_cast<std::size_t>(file.position);
  got = std::min(count, file.content.size() - at);
  std::copy_n(file.content.data() + at, got, out);
  file.position += got;
  return error_none;
}

}  // namespace

std::uint16_t open_file(const char* name, OpenMode mode, FileHandle& handle) {
  internal::call_boundary();
  internal::flush_stdout();
  auto file = std::make_unique<OpenFile>();
  file->mode = mode;
  file->path = wide_path(name);
  std::uint16_t error = mode == OpenMode::read ? open_for_reading(*file, internal::host_path(name))
                                               : open_for_update(*file);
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
  // Compared by subtraction, because position plus count could wrap for a very large offset.
  if (file->position > file->content.max_size() - count) return error_write_fault;
  std::size_t at = static_cast<std::size_t>(file->position);
  // Grows but never shrinks the content, and a gap is filled with zeros: 10 bytes held, a seek to
  // 20 and a write of 4 give 24 bytes, with 10 to 19 zero.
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
  // Any offset is accepted; one past the end matters only at the next read, which gets nothing, or
  // write, which extends the content.
  file->position = offset;
  return error_none;
}

std::uint16_t file_size(FileHandle handle, std::uint64_t& size) {
  internal::call_boundary();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  // The held size includes writes that are not committed yet.
  if (file->mode == OpenMode::read_write) {
    size = file->content.size();
    return error_none;
  }
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(file->handle, &bytes)) return error_read_fault;
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return error_none;
}

std::uint16_t commit_file(FileHandle handle) {
  internal::call_boundary();
  internal::flush_stdout();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->mode == OpenMode::read || !file->dirty) return error_none;
  std::uint16_t error = replace_file(*file);
  // After a failure the file stays dirty and its content is kept, so the commit can be tried
  // again.
  if (error == error_none) file->dirty = false;
  return error;
}

// Closing does not commit: edits held in memory are dropped unless commit_file came first.
std::uint16_t close_file(FileHandle handle) {
  internal::call_boundary();
  internal::flush_stdout();
  OpenFile* file = find_open(handle);
  if (file == nullptr) return error_invalid_handle;
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  open_files()[static_cast<std::size_t>(handle - first_file_handle)].reset();
  return error_none;
}

std::string true_name(const char* name) {
  std::wstring path = wide_path(name);
  // With no buffer the call returns the size including the terminating null, and the second call
  // the length without it: C:\A.NC gives 8, then 7. A length not below size means the path grew
  // between the calls.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  // The full path is worked out from the text alone, so whether the file exists is asked
  // separately.
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return internal::utf8_of(full);
}

}  // namespace pc::dos

namespace pc::internal {

// Releases the handles still open and, like close_file, writes no held edits. The emptied slots
// stay in the table, so calling it again does nothing.
void close_open_files() {
  for (auto& file : dos::open_files()) {
    if (file && file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
    file.reset();
  }
}

}  // namespace pc::internal
