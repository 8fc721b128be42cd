// The driver's static state for the run, one instance, and the run's exit
// status. Read by the sequence interpreter (verbose) and written by the
// configuration mode (configured), hence header-only.
#pragma once

#include <cstdint>

#include "counted_string.h"

// Capacity of the file list, the command tail and a file name. The file list
// and the command tail hold up to 255 characters on Linux, where shell-
// expanded lists are common; one name keeps the capacity of 90.
inline constexpr std::size_t file_list_capacity = 255;
inline constexpr std::size_t command_tail_capacity = 255;
inline constexpr std::size_t name_capacity = 90;

struct RunState {
  bool verbose = false;
  bool option_invalid = false;
  bool configured = false;
  CountedString<file_list_capacity> file_list;
  bool have_file_list = false;
  // One more byte behind the 90th character, for the zero that ends the
  // pattern handed to the directory search.
  CountedString<name_capacity + 1> current_spec;
  CountedString<name_capacity> current_name;
  bool files_done = false;
};

inline RunState run_state;

// The process exit code: its low 8 bits.
inline std::uint16_t exit_status = 0;

inline constexpr std::uint16_t status_success = 0;
inline constexpr std::uint16_t status_stopped = 1;  // invalid option or configuration run
inline constexpr std::uint16_t status_name_unmatched = 2;
inline constexpr std::uint16_t status_nothing_matched = 3;
inline constexpr std::uint16_t status_connect_failed = 4;
inline constexpr std::uint16_t status_disconnect_failed = 5;
inline constexpr std::uint16_t status_both_failed = 6;
