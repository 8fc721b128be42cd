#include "driver/command_line.h"

#include <string_view>

#include "config/config_block.h"
#include "config/save_configuration.h"
#include "platform/dos_services.h"

namespace {

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t option_mark = '-';

// The command tail less its first character (normally the blank after the
// program's name). False when the rest does not fit in command_tail: a cut
// list could name another file, so the run is refused instead.
bool fill_command_tail() {
  std::string_view tail = pc::dos::command_tail();
  if (!tail.empty()) tail.remove_prefix(1);
  if (tail.size() > command_tail_capacity) return false;
  assign(command_tail, tail);
  return true;
}

void report_line_too_long() {
  pc::dos::write_stdout("Command line longer than 255 characters: refused, nothing sent\r\n");
}

void skip_blanks() {
  while (command_tail.length > 0 && command_tail.chars[0] == blank) remove_first(command_tail);
}

void take_option_text() {
  make_empty(option_text);
  while (command_tail.length > 0 && command_tail.chars[0] != blank) {
    append_char(option_text, command_tail.chars[0]);
    remove_first(command_tail);
  }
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
    case 'v':
      run_state.verbose = true;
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

}  // namespace

void apply_option() {
  run_state.option_invalid = false;
  if (option_text.length == 1) {
    run_state.option_invalid = true;
  } else {
    run_state.option_invalid = !act_on_letter(option_text.chars[1]);
  }
  if (run_state.option_invalid) report_invalid_option();
}

void parse_command_line(bool& stop) {
  stop = false;
  if (!fill_command_tail()) {
    report_line_too_long();
    stop = true;
    return;
  }
  for (;;) {
    skip_blanks();
    if (command_tail.length == 0) return;
    if (command_tail.chars[0] != option_mark) break;
    take_option_text();
    apply_option();
    if (run_state.option_invalid || run_state.configured) stop = true;
  }
  copy_limited(file_list_capacity, run_state.file_list, command_tail);
  make_empty(command_tail);
}
