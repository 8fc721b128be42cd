// The command line: options that override settings for this run, switch on
// progress messages or start the configuration mode, then the file list.
#pragma once

#include "counted_string.h"
#include "driver/run_state.h"

// The unread rest of the command line while it is parsed, and the option
// being handled (from its "-" to the character before the next blank).
inline CountedString<command_tail_capacity> command_tail;
inline CountedString<command_tail_capacity> option_text;

// Reads the command tail: applies each option, leaves the names in
// run_state.file_list. `stop` is true when the run must end now (an invalid
// option, the configuration mode, or a command line too long to hold).
void parse_command_line(bool& stop);

// Acts on option_text; sets run_state.option_invalid and reports an invalid
// option on standard output.
void apply_option();
