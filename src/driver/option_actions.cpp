#include "driver/option_actions.h"

#include "config/config_block.h"
#include "config/save_configuration.h"
#include "sequence/sequence_reader.h"

namespace {

constexpr std::uint8_t blank = ' ';

OptionOutcome outcome_of(bool valid) {
  return valid ? OptionOutcome::valid : OptionOutcome::invalid;
}

// The character after the option letter, or 0 when the option has none (0
// is in no allowed set, so the option is then invalid).
std::uint8_t value_char() {
  return option_text.length > 2 ? option_text.chars[2] : 0;
}

OptionOutcome apply_field(std::uint8_t& field, bool (*allowed)(std::uint8_t)) {
  field = value_char();
  return outcome_of(allowed(field));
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

bool read_gap(std::string_view value, std::uint16_t& gap_ms) {
  if (value.empty() || value.size() > gap_digits_at_most) return false;
  gap_ms = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    gap_ms = static_cast<std::uint16_t>(gap_ms * 10 + (c - '0'));
  }
  return true;
}

// The first character of a value, 0 for none (in no allowed set).
std::uint8_t first_char(std::string_view value) {
  return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
}

// The first rate_text_size characters of a value, blank-filled.
void take_rate_text(std::string_view value, std::uint8_t* text) {
  for (std::size_t k = 0; k < rate_text_size; ++k) {
    text[k] = k < value.size() ? static_cast<std::uint8_t>(value[k]) : blank;
  }
}

}  // namespace

// The first four characters after the letter, blank-filled, are the rate.
OptionOutcome apply_rate() {
  take_rate_text(as_view(option_text).substr(2), config_block.baud);
  return outcome_of(valid_baud());
}

OptionOutcome apply_parity() {
  return apply_field(config_block.parity, valid_parity);
}

OptionOutcome apply_data_bits() {
  return apply_field(config_block.data_bits, valid_data_bits);
}

OptionOutcome apply_stop_bits() {
  return apply_field(config_block.stop_bits, valid_stop_bits);
}

OptionOutcome apply_port() {
  return apply_field(config_block.port, valid_port);
}

OptionOutcome apply_flow_control() {
  return apply_field(config_block.flow_control, valid_flow_control);
}

OptionOutcome apply_connect_sequence() {
  apply_sequence(connect_capacity, config_block.connect_sequence);
  return OptionOutcome::valid;
}

OptionOutcome apply_disconnect_sequence() {
  apply_sequence(disconnect_capacity, config_block.disconnect_sequence);
  return OptionOutcome::valid;
}

// An invalid gap leaves the one set before.
OptionOutcome apply_gap() {
  std::uint16_t gap_ms = 0;
  if (!read_gap(as_view(option_text).substr(2), gap_ms)) return OptionOutcome::invalid;
  run_options.gap_ms = gap_ms;
  return OptionOutcome::valid;
}

// -lSEQUENCE is read through at once, before the port is opened: a syntax
// error has its report, as a connect sequence's, and the run stops. A
// sequence longer than its field is invalid rather than cut: it runs after
// every line, and a cut one would send the whole file with another
// sequence than the one written.
OptionOutcome apply_line_sequence() {
  if (option_text_cut) return OptionOutcome::invalid;
  apply_sequence(line_sequence_capacity, run_options.line_sequence);
  return sequence_is_valid(run_options.line_sequence) ? OptionOutcome::valid
                                                      : OptionOutcome::refused_with_report;
}

// -eTEXT: plain characters as they are, the escapes of a quoted string for
// the blank and the control characters.
OptionOutcome apply_error_text() {
  std::string_view written = as_view(option_text).substr(2);
  return read_plain_text(written, run_options.error_text) ? OptionOutcome::valid
                                                          : OptionOutcome::invalid;
}

OptionOutcome apply_verbose() {
  run_options.verbose = true;
  return OptionOutcome::valid;
}

OptionOutcome apply_configuration_mode() {
  save_configuration();
  return OptionOutcome::valid;
}

bool reads_as_rate(std::string_view value) {
  std::uint8_t text[rate_text_size];
  take_rate_text(value, text);
  return valid_rate_text(text);
}

bool reads_as_parity(std::string_view value) {
  return valid_parity(first_char(value));
}

bool reads_as_data_bits(std::string_view value) {
  return valid_data_bits(first_char(value));
}

bool reads_as_stop_bits(std::string_view value) {
  return valid_stop_bits(first_char(value));
}

bool reads_as_port(std::string_view value) {
  return valid_port(first_char(value));
}

bool reads_as_flow_control(std::string_view value) {
  return valid_flow_control(first_char(value));
}

bool reads_as_gap(std::string_view value) {
  std::uint16_t gap_ms = 0;
  return read_gap(value, gap_ms);
}

bool reads_as_error_text(std::string_view value) {
  CountedString<255> text;
  return read_plain_text(value, text);
}
