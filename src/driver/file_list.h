// The file list turned into the series of files to send: one name (or
// pattern) at a time off the front of run_state.file_list, each expanded by
// the DOS directory search (a file of exactly that name is that file alone).
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/run_state.h"

inline constexpr std::uint16_t search_start = 0;
inline constexpr std::uint16_t search_continue = 1;

// Leaves the full name of the next file to send in run_state.current_name
// with `files_done` false, or sets `files_done` when no name is left. Writes
// the report line of each name that matches no file.
void next_matching_file(bool& files_done);

// Moves the next name from the front of the file list into
// run_state.current_spec ("/" turned into "\"); empty when none is left. A
// name longer than the system takes is reported and passed over whole.
void next_file_spec();

// Runs the directory search for `pattern` (search_start) or continues it
// (search_continue). On a find, `full_name` is the directory part of the
// pattern followed by the name found; `search_status` is 0 then, otherwise
// the system's error code (or search_name_too_long) with `full_name` empty.
void find_file(std::uint16_t search_mode, NameRecord& pattern, NameRecord& full_name,
               std::uint16_t& search_status);

// True when the name, as the file list holds it, matches a file: the
// directory search finds one (the name itself, or one its wildcards match).
bool name_matches_a_file(std::string_view name);

// A file was found, but the directory part and its name together are longer
// than the system takes.
inline constexpr std::uint16_t search_name_too_long = 0xFF01;
