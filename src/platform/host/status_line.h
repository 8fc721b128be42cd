// The host side's own hold on the live status line (platform/status_line.h
// is what ROVATEL's code sees of it): standard output's open line that the
// status line follows, and its erasing as the process ends.
#pragma once

#include <string_view>

namespace pc::internal {

// Standard output's text as it is written (called by the standard-output
// service), for the status line to follow the line it leaves open.
void note_stdout(std::string_view text);

// Forgets the status line and standard output's open line.
void reset_status_line();

// Erases the live status line, as the process ends on a signal.
void erase_status_line();

// The text the live line was last drawn with by status_line ("" once it is
// erased), and a drawing of `text` in its place that keeps it: the platform
// adds to the live line (a held send) and can put it back as it was.
std::string_view status_live_text();
void status_held_line(std::string_view text);

}  // namespace pc::internal
