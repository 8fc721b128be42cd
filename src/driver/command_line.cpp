#include "driver/command_line.h"

#include <string_view>

#include "config/config_block.h"
#include "config/run_options.h"
#include "config/save_configuration.h"
#include "platform/dos_services.h"
#include "sequence/sequence_reader.h"

namespace {

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t option_mark = '-';

// An empty argument names nothing and is no option: it is passed over, as
// the blanks between words of a DOS command tail are.
bool is_empty_argument(std::size_t index) {
  return pc::dos::argument(index).empty();
}

bool is_option(std::size_t index) {
  return pc::dos::argument(index)[0] == option_mark;
}

// The names run from `first` to the last argument that is not empty.
FileList names_from(std::size_t first) {
  std::size_t end = pc::dos::argument_count();
  while (end > first && is_empty_argument(end - 1)) --end;
  return FileList{first, end};
}

// The character after the option letter, or 0 when the option has none (0
// is in no allowed set, so the option is then invalid).
std::uint8_t value_char() {
  return option_text.length > 2 ? option_text.chars[2] : 0;
}

bool apply_baud() {
  for (std::size_t k = 0; k < rate_text_size; ++k) {
    config_block.baud[k] = option_text.length > k + 2 ? option_text.chars[k + 2] : blank;
  }
  return valid_baud();
}

bool apply_field(std::uint8_t& field, bool (*allowed)(std::uint8_t)) {
  field = value_char();
  return allowed(field);
}

// Removes the "-" and the letter, leaving the sequence text.
template <std::size_t N>
void apply_sequence(std::uint16_t limit, CountedString<N>& sequence) {
  remove_first(option_text);
  remove_first(option_text);
  copy_limited(limit, sequence, option_text);
}

// -gN: 1 to 4 digits after the letter, nothing else.
constexpr std::size_t gap_digits_at_most = 4;

bool apply_gap() {
  std::size_t digits = option_text.length - 2u;
  if (option_text.length < 3 || digits > gap_digits_at_most) return false;
  std::uint16_t gap_ms = 0;
  for (std::size_t i = 2; i < option_text.length; ++i) {
    std::uint8_t c = option_text.chars[i];
    if (c < '0' || c > '9') return false;
    gap_ms = static_cast<std::uint16_t>(gap_ms * 10 + (c - '0'));
  }
  run_state.pacing.gap_ms = gap_ms;
  return true;
}

enum class OptionOutcome { valid, invalid, refused_with_report };

// -lSEQUENCE is read through at once, before the port is opened: a syntax
// error has its report, as a connect sequence's, and the run stops.
OptionOutcome apply_line_sequence() {
  apply_sequence(line_sequence_capacity, run_state.pacing.line_sequence);
  return sequence_is_valid(run_state.pacing.line_sequence) ? OptionOutcome::valid
                                                           : OptionOutcome::refused_with_report;
}

// True when the option is valid.
bool act_on_letter(std::uint8_t letter) {
  switch (letter) {
    case 'b':
      return apply_baud();
    case 'p':
      return apply_field(config_block.parity, valid_parity);
    case 'n':
      return apply_field(config_block.data_bits, valid_data_bits);
    case 's':
      return apply_field(config_block.stop_bits, valid_stop_bits);
    case 'm':
      return apply_field(config_block.port, valid_port);
    case 'f':
      return apply_field(config_block.flow_control, valid_flow_control);
    case 'c':
      apply_sequence(connect_capacity, config_block.connect_sequence);
      return true;
    case 'd':
      apply_sequence(disconnect_capacity, config_block.disconnect_sequence);
      return true;
    case 'g':
      return apply_gap();
    case 'v':
      run_options.verbose = true;
      return true;
    case 'C':
      save_configuration();
      return true;
    default:
      return false;
  }
}

void report_invalid_option() {
  pc::dos::write_stdout(as_view(option_text));
  pc::dos::write_stdout(": Invalid Option\r\n");
}

OptionOutcome act_on_option() {
  if (option_text.length == 1) return OptionOutcome::invalid;
  if (option_text.chars[1] == 'l') return apply_line_sequence();
  return act_on_letter(option_text.chars[1]) ? OptionOutcome::valid : OptionOutcome::invalid;
}

}  // namespace

void apply_option() {
  OptionOutcome outcome = act_on_option();
  run_state.option_invalid = outcome != OptionOutcome::valid;
  if (outcome == OptionOutcome::invalid) report_invalid_option();
}

void parse_command_line(bool& stop) {
  stop = false;
  std::size_t count = pc::dos::argument_count();
  std::size_t next = 0;
  for (; next < count; ++next) {
    if (is_empty_argument(next)) continue;
    if (!is_option(next)) break;
    assign(option_text, pc::dos::argument(next));
    apply_option();
    if (run_state.option_invalid || configuration_mode_ran) stop = true;
  }
  run_state.file_list = names_from(next);
}
