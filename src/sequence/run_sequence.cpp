#include "sequence/run_sequence.h"

#include "dos/timed_waits.h"
#include "platform/dos_services.h"
#include "platform/pc.h"
#include "platform/run_steps.h"
#include "sequence/line_watch.h"
#include "sequence/match_text.h"
#include "sequence/received_status.h"
#include "sequence/sequence_reader.h"
#include "sequence/sequence_report.h"
#include "sequence/sequence_settings.h"
#include "serial/receive.h"
#include "serial/send.h"

namespace {

constexpr std::uint16_t carriage_return = 13;
constexpr std::uint16_t line_feed = 10;
constexpr std::uint16_t short_pause_tenths = 5;
constexpr std::uint16_t long_pause_tenths = 20;
constexpr std::uint16_t dtr_low = 0;
constexpr std::uint16_t dtr_high = 1;
constexpr std::uint16_t break_on = 1;
constexpr std::uint16_t break_off = 0;
// How long the rest of the line that holds the error text may take to
// come, for the report: a device's answer ("error:20\r\n") follows its
// first characters within a few frames.
constexpr std::uint32_t rest_of_line_us = 100'000;

void write_quoted_text() {
  pc::dos::write_stdout(as_view(quoted_text));
}

void send_string() {
  --running_sequence.position;  // the command's quote is the string's opening quote
  read_quoted();
  for (std::size_t i = 0; i < quoted_text.length; ++i) send_byte(quoted_text.chars[i]);
}

void drop_dtr() {
  set_dtr(dtr_low);
  wait_tenths(sequence_settings.dtr_drop_time);
  set_dtr(dtr_high);
}

void send_break() {
  set_break(break_on);
  wait_tenths(sequence_settings.break_time);
  set_break(break_off);
}

// The error text of a line sequence came: takes the rest of its line, as
// far as it comes within rest_of_line_us, for the report, and ends the
// sequence.
[[noreturn]] void fail_on_error_text() {
  std::uint32_t until_us = pc::timer_us() + rest_of_line_us;
  while (line_watch.current_line.length > 0 &&
         static_cast<std::int32_t>(pc::timer_us() - until_us) < 0) {
    std::uint16_t character = 0;
    std::uint16_t status = 0;
    take_received(character, status);
    if (character_taken(status) && !has_receive_error(status)) {
      echo_received_character(character);
      watch_received_character(static_cast<std::uint8_t>(character));
    } else if (!character_taken(status)) {
      pc::rest_until_timer(until_us);
    }
  }
  fail_sequence(SequenceError::error_text_seen);
}

// Reads the string and waits up to `timeout_s` for it; a receive error
// ends the sequence, and in a line sequence the error text. True when the
// string came.
bool quoted_text_arrives(std::uint16_t timeout_s) {
  read_quoted();
  bool matched = false;
  bool receive_error = false;
  match_text(timeout_s, matched, receive_error, running_sequence.last_status);
  if (line_watch.error_text_seen) fail_on_error_text();
  if (receive_error) fail_sequence(SequenceError::line_error);
  return matched;
}

void wait_for_text() {
  if (!quoted_text_arrives(sequence_settings.match_timeout)) {
    fail_sequence(SequenceError::match_failed);
  }
}

// Watches for the first string; the message string is read only after the
// watch, and shown (ending the sequence) only if the first string came.
void watch_for_text() {
  bool seen = quoted_text_arrives(sequence_settings.watch_timeout);
  read_quoted();
  if (seen) {
    write_quoted_text();
    fail_sequence(SequenceError::watched_text_seen);
  }
}

// Takes and drops everything received so far, without waiting for more.
void flush_received() {
  std::uint16_t status = 0;
  do {
    std::uint16_t character = 0;
    take_received(character, status);
    running_sequence.last_status = status;
    if (has_receive_error(status)) fail_sequence(SequenceError::line_error);
    if (!character_taken(status)) continue;
    echo_received_character(character);
    if (watch_received_character(static_cast<std::uint8_t>(character))) fail_on_error_text();
  } while (status != status_nothing_taken);
}

void display_string() {
  read_quoted();
  write_quoted_text();
}

void carry_out(std::uint8_t command) {
  switch (command) {
    case '"':
      send_string();
      break;
    case 'r':
      send_byte(carriage_return);
      break;
    case 'n':
      send_byte(line_feed);
      break;
    case 'R':
      send_byte(carriage_return);
      send_byte(line_feed);
      break;
    case 'p':
      wait_tenths(short_pause_tenths);
      break;
    case 'P':
      wait_tenths(long_pause_tenths);
      break;
    case 'D':
      wait_tenths(read_number());
      break;
    case 't':
      drop_dtr();
      break;
    case 'T':
      sequence_settings.dtr_drop_time = read_number();
      break;
    case 'b':
      send_break();
      break;
    case 'B':
      sequence_settings.break_time = read_number();
      break;
    case 'm':
      wait_for_text();
      break;
    case 'M':
      sequence_settings.match_timeout = read_number();
      break;
    case 'q':
      watch_for_text();
      break;
    case 'Q':
      sequence_settings.watch_timeout = read_number();
      break;
    case 'f':
      flush_received();
      break;
    case 'e':
      sequence_settings.echo_received = true;
      break;
    case 'E':
      sequence_settings.echo_received = false;
      break;
    case 'd':
      display_string();
      break;
    default:
      fail_sequence(SequenceError::invalid_character);
  }
}

// The position of the last character of the command at `position`, looked
// up without reading it (for the run trace): its quoted strings or its
// three digits, never beyond the text's end.
std::int16_t quoted_end(std::int16_t open_quote) {
  std::int16_t p = open_quote;
  if (p > running_sequence.length || running_sequence.chars[p - 1] != '"') return p - 1;
  while (++p <= running_sequence.length) {
    std::uint8_t c = running_sequence.chars[p - 1];
    if (c == '\\') {
      ++p;
    } else if (c == '"') {
      return p;
    }
  }
  return running_sequence.length;
}

std::int16_t command_end(std::int16_t position) {
  std::int16_t end = position;
  switch (arguments_of(running_sequence.chars[position - 1])) {
    case CommandArguments::send_string:
      end = quoted_end(position);
      break;
    case CommandArguments::string:
      end = quoted_end(position + 1);
      break;
    case CommandArguments::two_strings:
      end = quoted_end(quoted_end(position + 1) + 1);
      break;
    case CommandArguments::number:
      end = position + 3;
      break;
    default:
      break;
  }
  return end < running_sequence.length ? end : running_sequence.length;
}

// The wait a command may take, in ms: a match's or a watch's time-out, a
// pause's length; 0 for the others.
std::int64_t command_limit_ms(std::uint8_t command) {
  switch (command) {
    case 'm':
      return sequence_settings.match_timeout * std::int64_t{1000};
    case 'q':
      return sequence_settings.watch_timeout * std::int64_t{1000};
    case 'p':
      return short_pause_tenths * std::int64_t{100};
    case 'P':
      return long_pause_tenths * std::int64_t{100};
    default:
      return 0;
  }
}

// The command as written and its limit, for the run trace.
void note_command_start(std::int16_t position) {
  std::int16_t end = command_end(position);
  std::string_view text(reinterpret_cast<const char*>(running_sequence.chars) + position - 1,
                        static_cast<std::size_t>(end - position + 1));
  pc::note_run_step(pc::RunStep::sequence_command_start, text,
                    command_limit_ms(running_sequence.chars[position - 1]));
}

const char* success_outcome(std::uint8_t command) {
  if (command == 'm') return "matched";
  if (command == 'q') return "not seen";
  return "ok";
}

const char* failure_outcome(SequenceError error) {
  if (is_syntax_error(error)) return "syntax error";
  switch (error) {
    case SequenceError::match_failed:
      return "timed out";
    case SequenceError::line_error:
      return "line error";
    case SequenceError::watched_text_seen:
      return "seen";
    case SequenceError::error_text_seen:
      return "error text seen";
    default:
      return "failed";
  }
}

}  // namespace

void run_sequence(std::uint16_t capacity, const std::uint8_t* text, bool& failed) {
  failed = false;
  start_reading(capacity, text);
  start_line_watch();
  try {
    while (running_sequence.position < running_sequence.length) {
      std::uint8_t command = next_sequence_char();
      note_command_start(running_sequence.position);
      carry_out(command);
      pc::note_run_step(pc::RunStep::sequence_command_end, success_outcome(command));
    }
  } catch (const SequenceEnded& ended) {
    pc::note_run_step(pc::RunStep::sequence_command_end, failure_outcome(ended.error));
    failed = true;
  }
}
