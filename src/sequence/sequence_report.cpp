#include "sequence/sequence_report.h"

#include <string_view>

#include "platform/dos_services.h"
#include "sequence/received_status.h"
#include "sequence/sequence_reader.h"

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view location_marker = "<-";
constexpr std::string_view report_prefix = "<<< ROVATEL: ";
constexpr std::string_view report_end = " >>>";
constexpr std::string_view syntax_header =
    "ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": ";
constexpr std::string_view failure_header = "Failed to connect/disconnect: ";
constexpr std::string_view communications_header = "Communications Error: ";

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
      write_text(as_view(quoted_text));
      write_text("\" could not be matched");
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
  if (is_syntax_error(error)) echo_text_to_position();
  if (is_reported(error)) report_sequence_error(error, running_sequence.last_status);
  throw SequenceEnded{error};
}

void end_open_progress_line() {
  if (!progress_line_open) return;
  write_text(line_end);
  progress_line_open = false;
}

void report_sequence_error(SequenceError error, std::uint16_t status_word) {
  if (!is_reported(error)) return;
  end_open_progress_line();
  write_text(report_prefix);
  write_header(error);
  write_detail(error, status_word);
  write_text(report_end);
  write_text(line_end);
}
