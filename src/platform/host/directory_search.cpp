// The directory search of DOS 4Eh/4Fh with its disk transfer area.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/directory_entries.h"
#include "platform/host/dos_names.h"
#include "platform/host/run_trace.h"
#include "platform/host/signal_window.h"
#include "platform/host/standard_streams.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"

namespace pc::dos {
namespace {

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

// The name as the user would give it: the directory part as typed.
std::string shown_path(const std::string& directory, const std::string& name) {
  return directory == "." ? name : directory + "/" + name;
}

bool is_regular_file(const std::string& directory, const std::string& name, struct stat& st) {
  std::string path = directory + "/" + name;
  return internal::call_letting_signals_in([&] { return ::stat(path.c_str(), &st); }) == 0 &&
         S_ISREG(st.st_mode);
}

// A regular file of the directory, and not the run's own trace.
bool is_regular_entry(int directory_fd, const std::string& directory, const std::string& name) {
  struct stat st;
  return internal::call_letting_signals_in(
             [&] { return ::fstatat(directory_fd, name.c_str(), &st, 0); }) == 0 &&
         S_ISREG(st.st_mode) && !run_trace::pass_over_if_trace(shown_path(directory, name), st);
}

void end_search(Search& s) {
  if (s.directory_fd >= 0) ::close(s.directory_fd);
  s = Search{};
}

// A folder that opened but could not be read to its end (an I/O error, a
// file system that went away) is said on stderr: its name then matches
// nothing, and the line tells that from a folder without such files.
void report_unreadable_folder(const std::string& directory, int error) {
  internal::stderr_line("rovatel: " + internal::visible_name(directory) +
                        ": the folder could not be read: " + std::strerror(error));
}

// Reads the directory's entries, in its own order; false when it can't be
// opened or read to its end.
bool read_entries(Search& s) {
  s.directory_fd = internal::call_letting_signals_in(
      [&] { return ::open(s.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (s.directory_fd < 0) return false;
  DIR* dir = ::fdopendir(::dup(s.directory_fd));
  if (dir == nullptr) return false;
  machine::open_signal_window();
  int error = internal::read_directory_names(dir, s.entries);
  machine::close_signal_window();
  ::closedir(dir);
  internal::call_boundary();  // a signal that cut the reading short ends the run here
  if (error != 0) {
    report_unreadable_folder(s.directory, error);
    return false;
  }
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
    if (!is_regular_entry(s.directory_fd, s.directory, name)) continue;
    place_found_name(name);
    return error_none;
  }
  end_search(s);
  return error_no_more_files;
}

}  // namespace

std::uint16_t find_first(const char* pattern, std::uint16_t /*attributes*/) {
  internal::call_boundary();
  Search& s = search();
  end_search(s);
  std::string path = internal::host_path(pattern);
  std::size_t slash = path.rfind('/');
  s.directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  s.name_pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A file of exactly that name is found alone, with one look-up: a name
  // that holds a "?" or "*" of its own is that file, not a pattern, and a
  // plain name costs no reading of its directory.
  struct stat st {};
  if (is_visible_name(s.name_pattern) && is_regular_file(s.directory, s.name_pattern, st)) {
    if (run_trace::pass_over_if_trace(shown_path(s.directory, s.name_pattern), st)) {
      return error_file_not_found;
    }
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

}  // namespace pc::dos
