#include "sequence/match_text.h"

#include "config/run_options.h"
#include "dos/timed_waits.h"
#include "platform/dos_services.h"
#include "platform/pc.h"
#include "sequence/line_watch.h"
#include "sequence/received_status.h"
#include "sequence/sequence_reader.h"
#include "sequence/sequence_settings.h"
#include "serial/receive.h"

namespace {

constexpr std::uint16_t seconds_per_hour = 3600;

bool window_equals_text() {
  if (match_window.length != quoted_text.length) return false;
  for (std::size_t i = 0; i < match_window.length; ++i) {
    if (match_window.chars[i] != quoted_text.chars[i]) return false;
  }
  return true;
}

// Slides the character into the window, keeping only as many of the last
// characters as the text has, and compares the window with the text.
bool slide_and_compare(std::uint8_t c) {
  append_char(match_window, c);
  while (match_window.length > quoted_text.length) remove_first(match_window);
  return window_equals_text();
}

// The clock reading counted from the start reading's hour; at most one change of the
// hour falls within a wait of up to 999 seconds.
ClockSecondsReading clock_seconds_since(std::uint16_t start) {
  ClockSecondsReading now = read_clock_seconds();
  if (now.seconds < start) now.seconds = static_cast<std::uint16_t>(now.seconds + seconds_per_hour);
  return now;
}

}  // namespace

void echo_received_character(std::uint16_t character) {
  if (sequence_settings.echo_received || run_options.verbose) {
    pc::dos::write_stdout_byte(static_cast<std::uint8_t>(character));
  }
}

void match_text(std::uint16_t timeout, bool& matched, bool& receive_error, std::uint16_t& status) {
  matched = false;
  receive_error = false;
  status = 0;
  make_empty(match_window);
  if (quoted_text.length == 0) {
    matched = true;
    return;
  }
  std::uint16_t start = clock_seconds();
  std::uint32_t deadline = static_cast<std::uint32_t>(start) + timeout;
  for (;;) {
    std::uint16_t character = 0;
    take_received(character, status);
    // A character that came with a receive error is neither echoed nor
    // matched. One that came with a modem-line change alone is an ordinary
    // character: dropping it would lose received text.
    bool clean_character = character_taken(status) && !has_receive_error(status);
    if (clean_character) {
      echo_received_character(character);
      // The error text of a line sequence ends the wait, matched or not.
      if (watch_received_character(static_cast<std::uint8_t>(character))) return;
      matched = slide_and_compare(static_cast<std::uint8_t>(character));
    }
    // Characters already waiting are taken one after another without
    // reading the clock.
    if (!matched && clean_character) continue;
    receive_error = has_receive_error(status);
    ClockSecondsReading now = clock_seconds_since(start);
    if (matched || now.seconds >= deadline || receive_error) return;
    // Nothing was waiting: let the processor rest until input or the end of
    // the time-out; the receive interrupt keeps running.
    rest_until_clock_second(now, deadline);
  }
}
