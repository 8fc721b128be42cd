// The live line of a long transfer, on the controlling terminal
// only (never standard output): the name, the bytes sent (of the total when
// it is known), the rate and the time left. It appears once a file or
// standard input has been on its way for more than two seconds, is redrawn
// at most four times a second, and is erased when the data is done, before
// anything else is written.
//
// Counting is cheap: the clock is read only every check_interval_bytes
// bytes, about eight times a second of line time, and a file shorter than
// that never reads it at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "counted_string.h"
#include "dos/dos_clock.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"

inline constexpr std::uint32_t live_progress_delay_cs = 200;  // before it appears
inline constexpr std::uint32_t live_progress_redraw_cs = 25;  // between two drawings

struct LiveProgress {
  bool active = false;    // the data's bytes are counted
  bool may_show = false;  // the line may be drawn
  bool shown = false;
  bool timing = false;  // the clock has been read once: started_cs holds
  bool total_known = false;
  // The file being sent, whose size is read again at each drawing: a file
  // that grows while it is sent shows its size as it goes (-1: none).
  pc::dos::FileHandle file = -1;
  NameRecord name;
  std::uint64_t total_bytes = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t next_check_bytes = 0;
  std::uint32_t check_interval_bytes = 1;
  // Time of day in hundredths (DOS time) and the bytes sent then, at the
  // first reading of the clock; the time of the last drawing.
  std::uint32_t started_cs = 0;
  std::uint64_t started_bytes = 0;
  std::uint32_t drawn_cs = 0;
};

inline LiveProgress live_progress;

// Starts counting the data of the open file named by run_state.current_name,
// of the size that the system gives for `handle` (no total when it gives
// none).
void start_file_progress(pc::dos::FileHandle handle);
// Starts counting standard input, whose total is not known. Nothing is shown
// when standard input is the terminal itself: the line would overwrite what
// the user is typing.
void start_input_progress();

// Counts one byte of the data as sent, tells the platform the count (the
// run step data_sent, which the line written at a signal reads), and
// redraws the line when it is due.
void count_sent_byte();
// The bytes of the file or standard input counted so far: the one count of
// the data sent, for the line and the run's steps.
std::int64_t data_bytes_sent();

// Erases the line if it is shown and stops counting.
void end_live_progress();

// The line's text `elapsed_cs` hundredths after the timing started, in the
// live line's words (pc::live_line_text): a total below what was sent (a
// file that grew since its size was read) counts as what was sent, the rate
// counts the bytes sent since the timing started, and the time left is
// rounded up to the second.
std::string live_progress_text(const LiveProgress& progress, std::uint32_t elapsed_cs);
