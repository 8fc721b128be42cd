// The live status line: one line of the controlling terminal (/dev/tty) that
// a long transfer redraws in place and erases when it is done. It is never
// part of standard output.
//
// Standard output may be that same terminal. Its open line (the text written
// since its last line feed, e.g. a "-v" progress line waiting for its end)
// is then already on the screen where the status line would go: the status
// line is drawn after that text, and erasing it writes that text again, so
// the screen reads exactly as if no status line had been drawn. When that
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

namespace pc::internal {

// Standard output's text as it is written (called by the standard-output
// service), to follow the line it leaves open.
void note_stdout(std::string_view text);

// Forgets the status line and standard output's open line, leaves the
// test terminal (called when test mode starts or ends).
void reset_status_line();

}  // namespace pc::internal

namespace pc::test {

// In test mode the status line goes to this capture: every byte written to
// the terminal. With share_terminal_with_stdout, standard output's text is
// written to it too, as a terminal shared by both would show them.
std::string status_terminal_text();

// Test seam: standard output counts as the controlling terminal (of
// `columns` columns) from now on, or not.
void share_terminal_with_stdout(bool shared, int columns = 80);

}  // namespace pc::test
