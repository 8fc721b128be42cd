// The keys of DOS 08h from standard input: a terminal in raw mode with the
// key mapping (Enter 13, erase 8, cursor and function keys as 0 and a code,
// a lone ESC 27), or a pipe or file with the redirected rule.
#pragma once

#include <cstdint>

namespace pc::internal {

// One key. False at end of input.
bool read_key(std::uint8_t& code);
// Puts the terminal back as it was before the first read_key. Idempotent.
void restore_terminal();
// The same from a crash's signal handler: one tcsetattr, nothing that
// allocates or locks.
void restore_terminal_at_crash();
// After a stop: the raw mode of the dialogue put back on the terminal (the
// shell set its own modes meanwhile), when the dialogue holds it raw and
// the process is in the terminal's foreground.
void put_terminal_mode_back();
// Gives the terminal back and forgets the key reader's state.
void reset_key_reader();
// The key reader reads this descriptor instead of standard input (-1 goes
// back to standard input), for the test library. A terminal in raw mode is
// given back first.
void set_key_input_fd(int fd);

}  // namespace pc::internal
