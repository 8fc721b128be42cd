#include "config/save_configuration.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/banner.h"
#include "config/config_block.h"
#include "config/dialogue.h"
#include "platform/dos_services.h"

namespace {

using pc::dos::FileHandle;

constexpr std::uint8_t blank = ' ';

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view not_found_message = "ERROR: rovatel PROGRAM FILE NOT FOUND";
constexpr std::string_view wait_message = "WAIT...";
constexpr std::string_view no_marker_message = "INTERNAL ERROR IN rovatel ID";
constexpr std::string_view done_message = "CONFIGURATION DONE";
constexpr std::string_view saved_in_message = "SAVED IN ";
constexpr std::string_view cannot_read_message = "ERROR: CANNOT READ ";
constexpr std::string_view cannot_write_message = "ERROR: CANNOT WRITE ";
constexpr std::string_view own_copy_message =
    "TO KEEP SETTINGS OF YOUR OWN, CONFIGURE A COPY OF THE PROGRAM:";
constexpr std::string_view own_copy_until_login_message =
    "  UNTIL YOUR NEXT LOGIN RUN IT AS ~/bin/rovatel, OR TYPE hash -r IF ~/bin IS ON YOUR PATH "
    "ALREADY";

void write_line(std::string_view text) {
  pc::dos::write_stdout(text);
  pc::dos::write_stdout(line_end);
}

std::string error_reason(std::uint16_t error) {
  switch (error) {
    case pc::dos::error_access_denied:
      return "access denied";
    case pc::dos::error_write_fault:
      return "write fault";
    case pc::dos::error_read_fault:
      return "read fault";
    case pc::dos::error_invalid_handle:
      return "invalid handle";
    case pc::dos::error_replaced_meanwhile:
      return "replaced or changed by another program since it was read, left as it is";
    default:
      return "DOS error " + std::to_string(error);
  }
}

// "ERROR: CANNOT WRITE /usr/bin/rovatel: access denied", naming the program file.
void report_failure(std::string_view message, const std::string& name, std::uint16_t error) {
  write_line(std::string(message) + name + ": " + error_reason(error));
}

// A name as the shell takes it: as it is when it holds only characters the
// shell leaves alone, else in single quotes.
std::string shell_word(const std::string& name) {
  constexpr std::string_view plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-";
  if (!name.empty() && name.find_first_not_of(plain) == std::string::npos) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// After "CANNOT WRITE" at the start: the commands that make a copy of the
// program file in the user's ~/bin (on the search path of a Debian login
// once it exists) and configure that copy. Until the next login the shell
// finds the installed program by that name (~/bin is not on the path yet,
// or the shell has remembered where it found the command), so the copy is
// run by its full name meanwhile.
void suggest_own_copy(const std::string& name) {
  write_line(own_copy_message);
  write_line("  mkdir -p ~/bin && cp " + shell_word(name) + " ~/bin/rovatel && ~/bin/rovatel -C");
  write_line(own_copy_until_login_message);
}

bool is_missing(std::uint16_t error) {
  return error == pc::dos::error_file_not_found || error == pc::dos::error_path_not_found;
}

enum class SearchResult { found, absent, read_failed };

// The last eight bytes read, oldest first.
struct Window {
  std::uint8_t bytes[marker_size];
};

void shift_in(Window& window, std::uint8_t byte) {
  std::memmove(window.bytes, window.bytes + 1, marker_size - 1);
  window.bytes[marker_size - 1] = byte;
}

bool holds_marker(const Window& window) {
  return std::memcmp(window.bytes, config_block.marker, marker_size) == 0;
}

// Reads the byte at `offset`; `got` is 0 at the end of the file.
std::uint16_t read_byte_at(FileHandle file, std::uint64_t offset, std::uint8_t& byte,
                           std::size_t& got) {
  std::uint16_t error = pc::dos::seek_file(file, offset);
  if (error != pc::dos::error_none) return error;
  return pc::dos::read_file(file, &byte, 1, got);
}

// Reads the file one byte at a time, from its start, until the window holds
// the block's own marker. On success `next_offset` is the offset of the
// first byte behind the marker. The window starts as blanks, and the marker
// holds none, so it cannot match before eight bytes have been read.
SearchResult find_marker(FileHandle file, std::uint64_t& next_offset, std::uint16_t& error) {
  Window window;
  std::memset(window.bytes, blank, marker_size);
  next_offset = 0;
  while (!holds_marker(window)) {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    error = read_byte_at(file, next_offset, byte, got);
    if (error != pc::dos::error_none) return SearchResult::read_failed;
    if (got == 0) return SearchResult::absent;
    ++next_offset;
    shift_in(window, byte);
  }
  return SearchResult::found;
}

// Writes the saved part of the block from memory, one byte at a time, over
// the bytes from `offset` on, then makes the file durable.
std::uint16_t write_saved_part(FileHandle file, std::uint64_t offset) {
  const auto* saved = reinterpret_cast<const std::uint8_t*>(&config_block) + saved_part_offset;
  for (std::size_t i = 0; i < saved_part_size; ++i, ++offset) {
    std::uint16_t error = pc::dos::seek_file(file, offset);
    if (error == pc::dos::error_none) error = pc::dos::write_file(file, saved + i, 1);
    if (error != pc::dos::error_none) return error;
  }
  return pc::dos::commit_file(file);
}

// The line after "CONFIGURATION DONE": the file saved, by its full name.
void report_file_saved(const std::string& name) {
  std::string full_name = pc::dos::true_name(name.c_str());
  write_line(std::string(saved_in_message) + (full_name.empty() ? name : full_name));
}

void edit_and_save(FileHandle file, const std::string& name) {
  show_banner();
  pc::dos::write_stdout(line_end);
  configure_interactively();
  write_line(wait_message);
  std::uint64_t offset = 0;
  std::uint16_t error = pc::dos::error_none;
  switch (find_marker(file, offset, error)) {
    case SearchResult::absent:
      write_line(no_marker_message);
      return;
    case SearchResult::read_failed:
      report_failure(cannot_read_message, name, error);
      return;
    case SearchResult::found:
      break;
  }
  error = write_saved_part(file, offset);
  if (error != pc::dos::error_none) {
    report_failure(cannot_write_message, name, error);
    return;
  }
  write_line(done_message);
  report_file_saved(name);
}

// The program file is the one that is running, by its full name: a copy in
// the current directory is saved only when it is the one that runs, so the
// file saved is always the file whose settings the next start of the same
// command uses.
std::uint16_t open_program_file(FileHandle& file, std::string& name) {
  name = pc::dos::running_program_file();
  if (name.empty()) return pc::dos::error_file_not_found;
  return pc::dos::open_file(name.c_str(), pc::dos::OpenMode::read_write, file);
}

}  // namespace

void save_configuration() {
  FileHandle file = 0;
  std::string name;
  std::uint16_t error = open_program_file(file, name);
  if (is_missing(error)) {
    write_line(not_found_message);
  } else if (error != pc::dos::error_none) {
    // The file is there but can't be replaced: say so before the user edits
    // settings that could not be saved.
    report_failure(cannot_write_message, name, error);
    if (error == pc::dos::error_access_denied) suggest_own_copy(name);
  } else {
    edit_and_save(file, name);
    pc::dos::close_file(file);
  }
  configuration_mode_ran = true;
}
