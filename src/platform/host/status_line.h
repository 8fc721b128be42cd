// The host side's own part of the live status line (platform/status_line.h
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

// This file owns the one screen line: ROVATEL's live text (status_line)
// and the held part the platform adds to it. A live text is shown between
// a status_line and the next status_clear.
bool status_live_shown();
// Shows the held part `held` ("held by XOFF 0:12") after the live text, or,
// while none is shown, after `subject` (the file's name; empty: alone). The
// line is drawn again only when it reads differently from the one shown.
void status_hold(std::string_view subject, std::string_view held);
// The hold is over: the live text alone again, or nothing. Nothing when no
// hold is shown.
void status_hold_end();

}  // namespace pc::internal
