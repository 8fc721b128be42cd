// The directory search of DOS 4Eh/4Fh on Windows: the folder's entries by
// FindFirstFileW, matched by the DOS rules of dos_names (not the system's
// own matching, which also matches the short 8.3 names), regular files
// only: no folders, devices, hidden or system files. The found name is the
// name as the folder holds it, in its real case.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/dos_names.h"
#include "platform/host/run_trace.h"
#include "platform/host/standard_streams.h"
#include "platform/lines/visible_name.h"
#include "platform/lines/win32/system_text.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"

namespace pc::dos {
namespace {

constexpr DWORD not_a_plain_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

struct Search {
  bool active = false;
  std::string directory;
  std::string name_pattern;
  std::vector<std::string> entries;  // the plain files, in the folder's own order
  std::size_t next = 0;
};

Search& search() {
  static Search s;
  return s;
}

std::array<std::uint8_t, transfer_area_size>& area() {
  static std::array<std::uint8_t, transfer_area_size> a{};
  return a;
}

void place_found_name(const std::string& name) {
  auto& a = area();
  std::size_t length = std::min(name.size(), transfer_area_size - transfer_area_name_offset - 1);
  std::copy_n(name.data(), length, a.data() + transfer_area_name_offset);
  a[transfer_area_name_offset + length] = 0;
}

bool is_plain_file(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & not_a_plain_file) == 0;
}

// The plain files of `directory`; false when it can't be read.
bool read_entries(const std::string& directory, std::vector<std::string>& entries) {
  std::wstring all = internal::wide_of(directory + "/*");
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(all.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (is_plain_file(found)) entries.push_back(internal::utf8_of(found.cFileName));
  } while (FindNextFileW(h, &found));
  DWORD error = GetLastError();
  FindClose(h);
  if (error == ERROR_NO_MORE_FILES) return true;
  // A folder that could not be read to its end is said on stderr: its
  // name then matches nothing, and the line tells that from a folder
  // without such files.
  internal::stderr_line("rovatel: " + internal::visible_name(directory) +
                        ": the folder could not be read: " + internal::system_error_text(error));
  return false;
}

// A file of exactly that name, as the folder spells it.
bool find_exact(const std::string& path, std::string& name) {
  std::wstring wide = internal::wide_of(path);
  WIN32_FIND_DATAW found{};
  HANDLE h =
      FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  if (!is_plain_file(found)) return false;
  name = internal::utf8_of(found.cFileName);
  return true;
}

// The name as the user would give it: the folder part as typed.
std::string shown_path(const std::string& directory, const std::string& name) {
  return directory == "." ? name : directory + "/" + name;
}

std::uint16_t continue_search() {
  Search& s = search();
  while (s.active && s.next < s.entries.size()) {
    const std::string& name = s.entries[s.next++];
    if (!internal::dos_name_matches(s.name_pattern, name)) continue;
    std::string path = shown_path(s.directory, name);
    if (run_trace::pass_over_if_trace_at(path, path)) continue;  // the run's trace is no data
    place_found_name(name);
    return error_none;
  }
  s = Search{};
  return error_no_more_files;
}

}  // namespace

std::uint16_t find_first(const char* pattern, std::uint16_t /*attributes*/) {
  internal::call_boundary();
  Search& s = search();
  s = Search{};
  std::string path = internal::host_path(pattern);
  std::size_t slash = path.rfind('/');
  s.directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string& directory = s.directory;
  s.name_pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string exact;
  if (!internal::is_dos_pattern(s.name_pattern)) {
    if (!find_exact(path, exact)) {
      DWORD folder = GetFileAttributesW(internal::wide_of(directory).c_str());
      bool folder_there =
          folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return folder_there ? error_file_not_found : error_path_not_found;
    }
    if (run_trace::pass_over_if_trace_at(path, path)) return error_file_not_found;
    place_found_name(exact);
    return error_none;
  }
  if (!read_entries(directory, s.entries)) return error_path_not_found;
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

}  // namespace pc::dos
