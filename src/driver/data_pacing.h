// The data's pacing for devices without flow control, options of one run:
// the -g gap after each character, timed on the line's own timeline, and
// the -l line sequence after each line end of the data.
#pragma once

#include <cstdint>
#include <string_view>

// Starts the data of one file or of standard input, named `name` in the
// report of a failed line sequence: its lines count from 1 and the gap's
// timeline starts afresh. `name` must stay valid until the data is done.
void start_paced_data(std::string_view name);

// Sends one byte of the data with send_byte, counts it on the live line,
// then keeps the line idle for the -g gap: the next byte may start the gap
// after this one's frame has ended, counted from where the frame ended on
// the line's timeline, so that waking up late for one byte does not delay
// every later one.
void send_data_byte(std::uint16_t byte);

// True when a line sequence is to run after each line end.
bool line_sequence_given();

// A line end of the data has just been sent: runs the line sequence. False
// when it failed: its report and a line naming the line and the data have
// been written, the exit status is 8, and no later byte of the data may be
// sent.
bool run_line_sequence();
