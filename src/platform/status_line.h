// The live status line: one line of the controlling terminal (/dev/tty) that
// a long transfer redraws in place and erases when it is done. It is never
// part of standard output.
//
// Standard output may be that same terminal. Its open line (the text written
// since its last line feed, e.g. a "-v" progress line waiting for its end)
// is then already on the screen where the status line would go: the status
// line is drawn after that text, and erasing it writes that text again, so
// the screen reads exactly as if no status line had been drawn; text written
// to standard output meanwhile takes the status line off first, so it
// continues the open line, and the status line comes back after it at its
// next drawing. When that
// text can't be redrawn exactly (a control character in it, or no room left
// on the line), nothing is drawn.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// Draws `text` as the status line, in place of the one drawn before. Control
// characters in `text` show as "?"; it is cut to the terminal's width.
// Nothing is drawn without a controlling terminal, while the process is not
// in the terminal's foreground, or when standard output's open line on the
// same terminal can't be redrawn (see above).
void status_line(std::string_view text);

// Erases the status line (CR, blanks, CR, and standard output's open line
// again when it shares the terminal). Nothing when none is shown.
void status_clear();

// True when standard input is the controlling terminal: a status line would
// then overwrite what the user is typing.
bool stdin_is_terminal();

}  // namespace pc
