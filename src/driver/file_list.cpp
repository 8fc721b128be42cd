/*
 * Walks the names in the file list and yields one found file per call. next_matching_file drives
 * it: it takes a name through next_file_spec, searches through find_file and reports a name
 * without a match. The state between calls is in run_state: current_spec holds the pattern in
 * progress, and an empty one means that a new name is due. find_next takes no pattern, so another
 * search started between two calls would change what the series goes on with. A report sets
 * exit_status but does not end the walk.
 */
#include "driver/file_list.h"

#include <cstring>
#include <string>

#include "platform/dos_services.h"

namespace {

constexpr std::uint8_t slash = '/';
constexpr std::uint8_t backslash = '\\';
constexpr std::uint16_t attribute_read_only = 0x0001;
constexpr const char* no_match_text = " - no matching files\r\n";

std::uint8_t turned(std::uint8_t c) {
  return c == slash ? backslash : c;
}

void set_exit_status_unmatched() {
  exit_status = status_name_unmatched;
}

// A name longer than the system takes can match no file: it is reported
// like a name that matches nothing, whole and as typed ("/" turned).
void report_overlong_name(std::string_view name) {
  std::string shown;
  for (char c : name) shown += static_cast<char>(turned(static_cast<std::uint8_t>(c)));
  pc::dos::write_stdout_name(shown);
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
}

void report_no_match() {
  pc::dos::write_stdout_name(as_view(run_state.current_spec));
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
}

// The directory part of a name: everything up to and including its last
// "\". There are no drive letters here, so a ":" is part of a name.
std::size_t directory_part_length(const std::uint8_t* chars, std::size_t length) {
  while (length > 0 && chars[length - 1] != backslash) --length;
  // "SUB\*.TXT" gives 4, the length of "SUB\"; a name without a backslash gives 0.
  return length;
}

const char* found_name() {
  return reinterpret_cast<const char*>(pc::dos::transfer_area() +
                                       pc::dos::transfer_area_name_offset);
}

// A found file whose full name is longer than the system takes is not sent:
// its line names the directory part and the name found, and the search goes
// on.
void report_too_long_full_name() {
  const auto& spec = run_state.current_spec;
  std::size_t cut = directory_part_length(spec.chars, spec.length);
  std::string name(reinterpret_cast<const char*>(spec.chars), cut);
  pc::dos::write_stdout_name(name + found_name());
  pc::dos::write_stdout(no_match_text);
  set_exit_status_unmatched();
}

void cut_to_directory_part(NameRecord& full_name) {
  full_name.length =
      static_cast<std::uint16_t>(directory_part_length(full_name.chars, full_name.length));
}

bool append_found_name(NameRecord& full_name) {
  const char* name = found_name();
  std::size_t n = std::strlen(name);
  // The total is checked before the first append, so a failure leaves full_name as it was; a total
  // of exactly name_capacity still fits.
  if (full_name.length + n > name_capacity) return false;
  for (std::size_t i = 0; i < n; ++i) append_char(full_name, static_cast<std::uint8_t>(name[i]));
  return true;
}

}  // namespace

void next_file_spec() {
  auto& spec = run_state.current_spec;
  auto& list = run_state.file_list;
  make_empty(spec);
  while (!is_empty(list)) {
    // The index moves on before the checks, so an empty or overlong name is used up too and the
    // loop can't meet it again.
    std::string_view name = pc::dos::argument(list.next++);
    if (name.empty()) continue;
    if (name.size() > name_capacity) {
      report_overlong_name(name);
      continue;
    }
    for (char c : name) append_char(spec, turned(static_cast<std::uint8_t>(c)));
    return;
  }
}

void find_file(std::uint16_t search_mode, NameRecord& pattern, NameRecord& full_name,
               std::uint16_t& search_status) {
  full_name.length = pattern.length;
  std::memcpy(full_name.chars, pattern.chars, pattern.length);
  // From the pattern "SUB\*.TXT" only "SUB\" stays, and a found A.TXT then makes it "SUB\A.TXT".
  cut_to_directory_part(full_name);
  if (search_mode == search_start) {
    search_status = pc::dos::find_first(zero_terminated(pattern), attribute_read_only);
  } else {
    search_status = pc::dos::find_next();
  }
  if (search_status == pc::dos::error_none && !append_found_name(full_name)) {
    search_status = search_name_too_long;
  }
  if (search_status != pc::dos::error_none) make_empty(full_name);
}

bool name_matches_a_file(std::string_view name) {
  if (name.size() > name_capacity) return false;
  NameRecord pattern;
  for (char c : name) append_char(pattern, turned(static_cast<std::uint8_t>(c)));
  NameRecord full_name;
  std::uint16_t search_status = 0;
  find_file(search_start, pattern, full_name, search_status);
  // A find whose full name is too long still counts, since a file did match.
  return search_status == pc::dos::error_none || search_status == search_name_too_long;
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
      // Only a first search can report no match: when a continued one fails, the pattern has
      // already found something.
      if (search_status != pc::dos::error_none && search_status != search_name_too_long) {
        report_no_match();
      }
    } else {
      find_file(search_continue, spec, run_state.current_name, search_status);
    }
    if (search_status == pc::dos::error_none) return;
    if (search_status == search_name_too_long) {
      // The spec is kept here, so the next pass continues the same search.
      report_too_long_full_name();
    } else {
      // Emptied only after the report above, which prints the spec; the next pass then takes a new
      // name.
      make_empty(spec);
    }
  }
}
