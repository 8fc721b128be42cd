// What a line sequence (run after each line end of the data) watches for
// beside its own commands: the error text (run_options.error_text, -e) that
// fails it the moment the device sends it, and the device's last line, which its failure report
// shows. Connect and disconnect sequences keep the last line too, but are
// never failed by the error text.
#pragma once

#include <cstdint>
#include <string>

#include "counted_string.h"
#include "sequence/sequence_error.h"

// The last line is shown with at most this many characters.
inline constexpr std::size_t shown_line_limit = 80;

struct LineWatch {
  // A line sequence is running: its failures are reported by its caller,
  // which says where in the data it failed (write_line_sequence_reason).
  bool line_sequence = false;
  bool error_text_seen = false;
  // The last characters taken, as long as the error text.
  CountedString<255> window;
  // The line being received and the last one ended before it, each cut a
  // character beyond what is shown (so that the cut shows).
  CountedString<shown_line_limit + 1> current_line;
  CountedString<shown_line_limit + 1> previous_line;
  // The code the last sequence ended with (set by fail_sequence).
  SequenceError ended_by = SequenceError::match_failed;
};

inline LineWatch line_watch;

// A sequence starts: nothing received yet, the error text not seen.
void start_line_watch();

// A character that a waiting command took. True when, in a line sequence,
// it completes the error text (error_text_seen is then set).
bool watch_received_character(std::uint8_t c);

// The device's last line: the line being received, or when that is empty
// the last one it ended; in the sequences' escapes (\r, \n, \e, \\, \", a
// control byte as \NNN), cut to shown_line_limit characters ("..." at the
// end of a cut one). Empty when the device sent nothing.
std::string last_received_line();
