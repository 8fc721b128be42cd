// The command line: options that override settings for this run, switch on
// progress messages or start the configuration mode, then the file list.
#pragma once

#include "driver/option_actions.h"
#include "driver/run_state.h"

// Reads the arguments: applies each option up to the first name, and leaves
// the names (every argument from there on, one name each, "-" or not) in
// run_state.file_list. `stop` is true when the run must end now (an invalid
// option or the configuration mode). An invalid option's line on standard
// output is followed on stderr by what is valid: its values, or for an
// option without its value that the value goes right after the letter.
void parse_command_line(bool& stop);

// Acts on option_text through the option table; sets run_state.option_invalid and reports an
// invalid option on standard output.
OptionOutcome apply_option();

// A name of the file list that matches no file but reads as a valid option
// is an option put after the names: each such name is said on stderr
// ("rovatel: -b4800 comes after the file names; options go before them").
// True when there was one: the run must stop before the port is opened.
bool report_options_after_names();
