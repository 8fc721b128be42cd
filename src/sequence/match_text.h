// Waiting for the text in quoted_text to arrive on the line, within a
// time-out in whole seconds of the DOS clock.
#pragma once

#include <cstdint>

#include "counted_string.h"

// The last characters received during the current wait, never more of them
// than quoted_text holds.
inline CountedString<255> match_window;

// Takes received characters, echoing them when asked, until the last of them
// equal quoted_text (matched), a take reports a receive error
// (receive_error), or the clock reaches the start reading plus `timeout`
// seconds; the wait thus lasts between timeout - 1 and timeout seconds. In
// a line sequence the error text ends it too, unmatched (line_watch's
// error_text_seen).
// `status` is the status word of the last take. An empty quoted_text is
// matched at once, taking nothing and reading no clock.
void match_text(std::uint16_t timeout, bool& matched, bool& receive_error, std::uint16_t& status);

// Writes a received character to standard output when the echo is on
// (echo_received, or verbose).
void echo_received_character(std::uint16_t character);
