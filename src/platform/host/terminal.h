// The terminal the live status line is drawn on, as the host system has it:
// the controlling terminal (/dev/tty) on POSIX, the console on Windows
// (host/win32). The status line's own logic (status_line.cpp) is the same
// on both; the test library's stand-ins answer here when they are in place.
#pragma once

#include <string>

namespace pc::internal {

// Standard output is that same terminal.
bool stdout_shares_terminal();
// The terminal is there and this process may write to it now (a
// background job may not).
bool terminal_usable();
int terminal_columns();
// What standard output holds is written first; a terminal that went away
// or takes nothing at a signal's exit loses the bytes.
void write_terminal(const std::string& bytes);

inline constexpr int default_terminal_columns = 80;

}  // namespace pc::internal
