// The driver's static state for the run, one instance, and the run's exit
// status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/name_record.h"

// The file list: the program's arguments from `next` up to `end`, one name
// each, taken from the front.
struct FileList {
  std::size_t next = 0;
  std::size_t end = 0;
};

inline bool is_empty(const FileList& list) {
  return list.next >= list.end;
}

struct RunState {
  bool option_invalid = false;
  FileList file_list;
  bool have_file_list = false;
  // The name whose matches are being handed out, and the file found last.
  NameRecord current_spec;
  NameRecord current_name;
  bool files_done = false;
  bool line_sequence_failed = false;  // no later byte of the data goes out
};

inline RunState run_state;

// Every global of the driver (the run's state, the exit status, the option
// being read, the live line's count) at its start value, as for a fresh
// program; the other rooms keep their own resets.
void reset_driver_state();

// The process exit code: its low 8 bits.
inline std::uint16_t exit_status = 0;

inline constexpr std::uint16_t status_success = 0;
inline constexpr std::uint16_t status_stopped = 1;  // invalid option or configuration run
inline constexpr std::uint16_t status_name_unmatched = 2;
inline constexpr std::uint16_t status_nothing_matched = 3;
inline constexpr std::uint16_t status_connect_failed = 4;
inline constexpr std::uint16_t status_disconnect_failed = 5;
inline constexpr std::uint16_t status_both_failed = 6;
inline constexpr std::uint16_t status_line_sequence_failed = 8;  // the data was sent in part
