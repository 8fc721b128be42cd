// The command line: options that override settings for this run, switch on
// progress messages or start the configuration mode, then the file list.
#pragma once

#include "driver/option_actions.h"
#include "driver/run_state.h"

// Reads the arguments: applies each option up to the first name, and leaves
// the names (every argument from there on, one name each, "-" or not) in
// run_state.file_list. `stop` is true when the run must end now (an invalid
// option or the configuration mode).
void parse_command_line(bool& stop);

// Acts on option_text through the option table; sets run_state.option_invalid and reports an
// invalid option on standard output.
void apply_option();
