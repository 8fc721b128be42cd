// What the user sees of ROVATEL's run steps beside its own output: a send
// held by flow control shown on the live status line ("held by XOFF 0:12"),
// kept current while the send waits, as is a line sequence that waits after
// a line of the data ("router.cfg: waiting after line 12") and a device that
// takes no data ("held: the device takes no data 0:05"), and, when a signal ends the run in the
// middle of a file, one line on stderr of what was sent of it. Not for
// ROVATEL's code (it reports through pc::note_run_step); the machine reaches
// it through this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/line_events.h"
#include "platform/run_steps.h"

namespace pc::internal {

// A hold shows once it has lasted this long: the short holds of XON/XOFF
// pacing would only make the line flicker.
inline constexpr std::int64_t held_line_delay_ns = 1'000'000'000;
// Between two drawings of the held line.
inline constexpr std::int64_t held_line_redraw_ns = 250'000'000;

// The held line of a send that flow control holds: drawn when it is due,
// called each time the machine has rested (every few ms while the send
// waits).
void refresh_held_line();
// The file (or standard input) in progress, as ROVATEL's code reports it
// through its run steps: its name and size (-1: not known) from file_start,
// the bytes of its data sent so far from data_sent, ROVATEL's own count (a
// line sequence's bytes are not the data's). `in_progress` is false outside
// the data. Every line that says how much of the data went out reads this.
struct DataSent {
  bool in_progress = false;
  std::string_view name;
  std::int64_t size = -1;
  std::int64_t bytes_sent = 0;
};
DataSent data_sent_so_far();
// When refresh_held_line will next draw (INT64_MAX: not while the hold and
// the terminal stay as they are).
std::int64_t held_line_due_ns();
// The stderr line of a file cut short by a signal, as the process ends on
// it: "rovatel: interrupted in NAME: N of M bytes sent" (nothing when no
// file is in progress).
void report_file_cut_short();
// The file in progress and what was sent of it, as that line and the line
// of a device lost mid-file say it: " in NAME: N of M bytes sent" (without
// " of M" when the size is not known); empty when no file is in progress.
std::string file_in_progress_text();

// Takes one step as note_run_step hears it.
void show_run_step(RunStep step, std::string_view detail, std::int64_t value);

// A hold of the send, shown on the live status line as `phrase` and its
// time ("held by XOFF 0:12") once it has lasted held_line_delay_ns. The
// flow-control holds of ROVATEL's run steps come here as "held by XOFF" and
// "held by CTS"; a hold the platform itself sees starts here with its own
// phrase. A new hold takes the place of the one before; end_hold puts the
// line back as it was.
void start_hold(std::string_view phrase);
void end_hold();

// The machine's line observer: a line that has taken no byte for a while (a device
// that stopped reading) shown as a hold of its own, "held: the device takes
// no data", timed from its last byte; the line's own side holding the
// output ("the server": a device server that asked us to stop or takes
// nothing) shown as "held by the server". A flow-control hold of ROVATEL's
// may come and go in the middle of either; the end of one leaves the other
// shown.
void hear_line(const LineEvent& event);
inline constexpr const char* line_stall_phrase = "held: the device takes no data";

// Forgets the file and the hold (test mode starting or ending).
void reset_run_display();

}  // namespace pc::internal
