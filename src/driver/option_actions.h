// What each option of the command line does with its value: one procedure
// an option, acting on the option being handled, which the option table
// names as the place where the option goes.
#pragma once

#include <string_view>

#include "config/run_options.h"
#include "counted_string.h"

// The option being handled: one whole argument, a blank or tab inside it
// included (cut at 255 characters).
inline CountedString<option_capacity> option_text;
// True when the argument held more than option_text takes: its end was cut.
inline bool option_text_cut = false;

enum class OptionOutcome {
  valid,
  invalid,              // reported as typed, "-x: Invalid Option"
  refused_with_report,  // its own report has been written (a line sequence's syntax error)
};

// Each puts the value of option_text into the settings block or the run's
// options and says whether it was valid.
OptionOutcome apply_rate();
OptionOutcome apply_parity();
OptionOutcome apply_data_bits();
OptionOutcome apply_stop_bits();
OptionOutcome apply_port();
OptionOutcome apply_flow_control();
OptionOutcome apply_connect_sequence();
OptionOutcome apply_disconnect_sequence();
OptionOutcome apply_gap();
OptionOutcome apply_line_sequence();
OptionOutcome apply_error_text();
OptionOutcome apply_verbose();
// -C: the configuration dialogue runs at once, with the options before it
// already applied.
OptionOutcome apply_configuration_mode();

// Whether the text after an option's letter is a value that option takes,
// as its procedure above would find, with nothing changed or written.
bool reads_as_rate(std::string_view value);
bool reads_as_parity(std::string_view value);
bool reads_as_data_bits(std::string_view value);
bool reads_as_stop_bits(std::string_view value);
bool reads_as_port(std::string_view value);
bool reads_as_flow_control(std::string_view value);
bool reads_as_gap(std::string_view value);
bool reads_as_error_text(std::string_view value);
