// The options of this run that the settings block does not keep: set by the
// command line, read wherever the run's output or the pacing of its data
// depends on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counted_string.h"

// An option holds up to 255 characters (more than any option uses: a
// connect sequence keeps at most 173).
inline constexpr std::size_t option_capacity = 255;

// The line sequence (-l) takes the whole of its option after the letter.
inline constexpr std::size_t line_sequence_capacity = option_capacity - 2;

struct RunOptions {
  // -v: the progress messages, and every character the sequences receive
  // echoed on standard output (as the sequence command e does).
  bool verbose = false;
  // -g: the line idle this long after each character of the data, for a
  // device without flow control.
  std::uint16_t gap_ms = 0;
  // -l: run after each line end of the data.
  CountedString<line_sequence_capacity> line_sequence;
  // -e: the text that, sent by the device while the line sequence waits,
  // fails it at once; its escapes replaced. Empty: none.
  CountedString<255> error_text;
};

inline RunOptions run_options;

// The run's options and whether the configuration mode ran at their start
// values, as for a fresh program. The settings block is not among them: it
// is the program file's own, with no second copy to take it from.
void reset_config_state();
