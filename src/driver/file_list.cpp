#include "driver/file_list.h"

#include <cstring>

#include "platform/dos_services.h"

namespace {

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t tab = '\t';
constexpr std::uint8_t slash = '/';
constexpr std::uint8_t backslash = '\\';
constexpr std::uint16_t attribute_read_only = 0x0001;
constexpr const char* no_match_text = " - no matching files\r\n";

bool is_separator(std::uint8_t c) {
  return c == blank || c == tab;
}

auto& file_list() {
  return run_state.file_list;
}

void skip_separators() {
  while (file_list().length > 0 && is_separator(file_list().chars[0])) remove_first(file_list());
}

std::size_t first_name_length() {
  std::size_t n = 0;
  while (n < file_list().length && !is_separator(file_list().chars[n])) ++n;
  return n;
}

std::uint8_t turned(std::uint8_t c) {
  return c == slash ? backslash : c;
}

void set_exit_status_unmatched() {
  exit_status = status_name_unmatched;
}

// A name longer than a name can hold cannot be searched for: it is reported
// like a name that matches nothing, whole and as typed ("/" turned), and
// taken off the list.
bool skip_overlong_name() {
  skip_separators();
  std::size_t n = first_name_length();
  if (n <= name_capacity) return false;
  for (std::size_t i = 0; i < n; ++i) pc::dos::write_stdout_byte(turned(file_list().chars[i]));
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
  for (std::size_t i = 0; i < n; ++i) remove_first(file_list());
  skip_separators();
  return true;
}

void report_no_match() {
  pc::dos::write_stdout(as_view(run_state.current_spec));
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
}

// The directory part of a name: everything up to and including its last
// "\". There are no drive letters here, so a ":" is part of a name.
std::size_t directory_part_length(const std::uint8_t* chars, std::size_t length) {
  while (length > 0 && chars[length - 1] != backslash) --length;
  return length;
}

const char* found_name() {
  return reinterpret_cast<const char*>(pc::dos::transfer_area() +
                                       pc::dos::transfer_area_name_offset);
}

// A found file whose full name does not fit is not sent: its line names the
// directory part and the name found, and the search goes on.
void report_too_long_full_name() {
  const auto& spec = run_state.current_spec;
  std::size_t cut = directory_part_length(spec.chars, spec.length);
  pc::dos::write_stdout(std::string_view(reinterpret_cast<const char*>(spec.chars), cut));
  pc::dos::write_stdout(found_name());
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
}

void cut_to_directory_part(CountedString<name_capacity>& full_name) {
  full_name.length =
      static_cast<std::uint8_t>(directory_part_length(full_name.chars, full_name.length));
}

bool append_found_name(CountedString<name_capacity>& full_name) {
  const char* name = found_name();
  std::size_t n = std::strlen(name);
  if (full_name.length + n > name_capacity) return false;
  for (std::size_t i = 0; i < n; ++i) append_char(full_name, static_cast<std::uint8_t>(name[i]));
  return true;
}

}  // namespace

void next_file_spec() {
  auto& spec = run_state.current_spec;
  make_empty(spec);
  // Blanks or tabs before the first name are skipped like those between
  // names, so a list that begins with a tab still names its files; a name
  // too long to hold is reported and passed over whole, never cut.
  while (skip_overlong_name()) {
  }
  while (file_list().length > 0 && !is_separator(file_list().chars[0]) &&
         spec.length < name_capacity) {
    append_char(spec, turned(file_list().chars[0]));
    remove_first(file_list());
  }
  skip_separators();
}

void find_file(std::uint16_t search_mode, CountedString<name_capacity + 1>& pattern,
               CountedString<name_capacity>& full_name, std::uint16_t& search_status) {
  copy_limited(name_capacity, full_name, pattern);
  cut_to_directory_part(full_name);
  if (pattern.length > name_capacity) {
    search_status = pc::dos::error_file_not_found;
    make_empty(full_name);
    return;
  }
  pattern.chars[pattern.length] = 0;
  if (search_mode == search_start) {
    search_status =
        pc::dos::find_first(reinterpret_cast<const char*>(pattern.chars), attribute_read_only);
  } else {
    search_status = pc::dos::find_next();
  }
  if (search_status == pc::dos::error_none && !append_found_name(full_name)) {
    search_status = search_name_too_long;
  }
  if (search_status != pc::dos::error_none) make_empty(full_name);
}

void next_matching_file(bool& files_done) {
  files_done = false;
  auto& spec = run_state.current_spec;
  std::uint16_t search_status = 0;
  for (;;) {
    if (spec.length == 0) {
      next_file_spec();
      if (spec.length == 0) {
        files_done = true;
        return;
      }
      find_file(search_start, spec, run_state.current_name, search_status);
      if (search_status != pc::dos::error_none && search_status != search_name_too_long) {
        report_no_match();
      }
    } else {
      find_file(search_continue, spec, run_state.current_name, search_status);
    }
    if (search_status == pc::dos::error_none) return;
    if (search_status == search_name_too_long) {
      report_too_long_full_name();
    } else {
      make_empty(spec);
    }
  }
}
