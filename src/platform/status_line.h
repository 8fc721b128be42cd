// The live status line: one line of the controlling terminal (/dev/tty) that
// a long transfer redraws in place and erases when it is done. It is never
// part of standard output.
//
// Standard output may be that same terminal. Its open line (the text written
// since its last line feed, e.g. a "-v" progress message waiting for its end)
// is then already on the screen where the status line would go: the status
// line is drawn after that text, and erasing it writes that text again, so
// the screen reads exactly as if no status line had been drawn; text written
// to standard output meanwhile takes the status line off first, so it
// continues the open line, and the status line comes back after it at its
// next drawing. When that text can't be redrawn exactly (a control
// character in it, or no room left on the line), nothing is drawn.
//
// The line's words are made in one place (host/live_line.cpp), from its
// parts, so that the clock, the separators and what gives way when the
// terminal is too narrow are the same wherever they show:
//
//   NAME: SENT of TOTAL bytes, RATE bytes/s, M:SS left, held by XOFF 0:12
//   `-------------- progress (ROVATEL's) -----------'  `-- the hold ---'
//
// The progress part is ROVATEL's (live_line_text from LiveLineParts, drawn
// with status_line); without a known total it has no " of TOTAL" and no
// time left, and no time left while the rate is 0. The hold is the
// platform's own: its phrase and how long it has lasted ("held by CTS",
// "held: the device takes no data", "waiting after line 12"). The width
// rule: the hold follows the progress after ", " when the two fit the
// terminal's width (less a column, and less standard output's open line
// when it shares the terminal); otherwise, and while no progress is shown,
// it follows the name after ": " ("PART.NC: held by CTS 0:05"), or stands
// alone when there is no name. Every clock on the line is clock_text.
// Behind an open line of standard output that ends with the name and " - "
// (the "-v" line "<ROVATEL: PART.NC - ") the name and its ": " are left
// out: the name shows once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The progress part of the live line, in numbers.
struct LiveLineParts {
  std::string_view name;
  std::uint64_t sent_bytes = 0;
  bool total_known = false;
  std::uint64_t total_bytes = 0;
  std::uint64_t rate_bytes_s = 0;
  std::uint64_t seconds_left = 0;  // said when the total is known and the rate is not 0
};
// "NAME: SENT of TOTAL bytes, RATE bytes/s, M:SS left" (see above).
std::string live_line_text(const LiveLineParts& parts);

// Minutes and seconds ("0:12", "10:05"), with the hours in front from one
// hour on ("1:02:03"): every clock of the live line.
std::string clock_text(std::uint64_t seconds);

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
