#include "sequence/sequence_report.h"

#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "sequence/line_watch.h"
#include "sequence/received_status.h"
#include "sequence/sequence_reader.h"
#include "sequence/sequence_settings.h"

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view location_marker = "<-";
constexpr std::string_view report_prefix = "<<< ROVATEL: ";
constexpr std::string_view report_end = " >>>";
constexpr std::string_view syntax_header =
    "ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": ";
constexpr std::string_view failure_header = "Failed to connect/disconnect: ";
constexpr std::string_view communications_header = "Communications Error: ";

// Each text ends in a blank that separates it from the next, so the last one leaves two blanks
// before ">>>".
struct ErrorBitText {
  std::uint16_t bit;
  std::string_view text;
};

// In the order in which a communications report lists them.
constexpr ErrorBitText error_bit_texts[] = {
    {status_overflow, "Receive Buffer Overflow "},
    {status_overrun, "Overrun Error "},
    {status_parity, "Parity Error "},
    {status_framing, "Framing Error "},
    {status_break, "Break Detect "},
};

void write_text(std::string_view text) {
  pc::dos::write_stdout(text);
}

// The sequence text as stored, from its first character up to the one at
// the position, never beyond its last character.
void echo_text_to_position() {
  // next_sequence_char advances before it checks the length, so a text that runs out leaves the
  // position one too far: "D5" fails at position 3 with length 2, and the echo stops at 2.
  std::int16_t end = running_sequence.position;
  if (end > running_sequence.length) end = running_sequence.length;
  if (end > 0) {
    write_text(
        {reinterpret_cast<const char*>(running_sequence.chars), static_cast<std::size_t>(end)});
  }
  write_text(location_marker);
  write_text(line_end);
}

void write_header(SequenceError error) {
  std::uint16_t code = code_of(error);
  if (code < 10) {
    write_text(syntax_header);
  } else if (code < 20) {
    write_text(failure_header);
  } else if (code < 30) {
    write_text(communications_header);
  }
}

void write_receive_errors(std::uint16_t status_word) {
  for (const ErrorBitText& entry : error_bit_texts) {
    if ((status_word & entry.bit) != 0) write_text(entry.text);
  }
}

// The receive errors of the status word, each without its trailing blank,
// between commas ("Parity Error, Framing Error").
std::string receive_error_list(std::uint16_t status_word) {
  std::string list;
  for (const ErrorBitText& entry : error_bit_texts) {
    if ((status_word & entry.bit) == 0) continue;
    if (!list.empty()) list += ", ";
    list += entry.text.substr(0, entry.text.size() - 1);
  }
  return list;
}

void write_device_sent() {
  std::string line = last_received_line();
  if (line.empty()) {
    write_text("the device sent nothing");
    return;
  }
  write_text("the device sent \"");
  write_text(line);
  write_text("\"");
}

// The awaited text of a failed "m": on a terminal in the sequences'
// escapes, so that a control character in it does not act on the screen;
// elsewhere (a file, a pipe) exactly as the characters are.
void write_awaited_text() {
  if (pc::dos::stdout_is_terminal()) {
    write_text(written_with_escapes(as_view(quoted_text)));
  } else {
    write_text(as_view(quoted_text));
  }
}

void write_detail(SequenceError error, std::uint16_t status_word) {
  switch (error) {
    case SequenceError::missing_character:
      write_text("Character expected");
      break;
    case SequenceError::invalid_character:
      write_text("Invalid Character");
      break;
    case SequenceError::digit_expected:
      write_text("Digit Expected");
      break;
    case SequenceError::number_too_large:
      write_text("Number is greater than 255");
      break;
    case SequenceError::quote_expected:
      write_text("Match string should be within \" \"");
      break;
    case SequenceError::match_failed:
      write_text("String \"");
      write_awaited_text();
      write_text("\" could not be matched");
      break;
    case SequenceError::error_text_seen:
      write_device_sent();
      break;
    case SequenceError::line_error:
      write_receive_errors(status_word);
      break;
    case SequenceError::watched_text_seen:
      break;
  }
}

}  // namespace

void fail_sequence(SequenceError error) {
  line_watch.ended_by = error;
  if (is_syntax_error(error)) echo_text_to_position();
  // A line sequence's failure is reported by its caller, with the line of
  // the data it failed after (write_line_sequence_reason).
  bool left_to_caller = line_watch.line_sequence && !is_syntax_error(error);
  if (is_reported(error) && !left_to_caller) {
    report_sequence_error(error, running_sequence.last_status);
  }
  throw SequenceEnded{error};
}

void write_line_sequence_reason() {
  switch (line_watch.ended_by) {
    case SequenceError::match_failed:
      write_text("\"");
      write_text(written_with_escapes(as_view(quoted_text)));
      write_text("\" did not come within ");
      write_text(std::to_string(sequence_settings.match_timeout));
      write_text(" s, ");
      break;
    case SequenceError::line_error:
      write_text("a receive error (");
      write_text(receive_error_list(running_sequence.last_status));
      write_text("), ");
      break;
    default:
      break;
  }
  write_device_sent();
}

void end_open_progress_message() {
  if (!progress_message_open) return;
  write_text(line_end);
  progress_message_open = false;
}

void report_sequence_error(SequenceError error, std::uint16_t status_word) {
  if (!is_reported(error)) return;
  end_open_progress_message();
  write_text(report_prefix);
  write_header(error);
  write_detail(error, status_word);
  write_text(report_end);
  write_text(line_end);
}
