// The run trace: with ROVATEL_TRACE=FILE a run writes one line per event of
// the line and of its own steps, each with the microseconds since the run
// started ("T_US KIND FIELDS..."): bytes sent and received (runs of bytes
// close in time on one line, in hex and as text), DTR, RTS, break, the
// modem inputs, line errors, the steps ROVATEL reports (sequence commands,
// files, flow holds) and the exit. The lines are kept in memory and written
// while the machine rests (at least once a second) and at the end, never
// between a byte and its line. The file is made only when the run is about
// to open its line (not for -C, --help, an invalid option or a run that ends
// before the port), created anew with mode 0600 (it holds the connect
// sequence's password); of a name that exists only an earlier trace (known
// by its first line) is replaced. A file that can't be made or written is
// reported once on stderr and the run goes on without the trace. The trace
// is never data of its run: the file search and the open pass it over.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/trace_file.h"
#include "platform/lines/line.h"
#include "platform/machine/line_events.h"
#include "platform/run_steps.h"

namespace pc::run_trace {

// True while a trace is written. The calls that record an event test it
// themselves and do nothing while it is false.
inline bool on = false;

// The name of the environment variable that asks for a trace.
inline constexpr const char* environment_name = "ROVATEL_TRACE";

// Takes note of the file ROVATEL_TRACE names, when it is set and not empty;
// times count from now. The file is made by start_when_line_opens.
void start_from_environment();
// Makes the file start_from_environment took note of, if any: called when
// the run is about to open a line.
void start_when_line_opens();
// Opens a trace at `path`; times count from now on the machine's clock.
// On failure the reason goes to stderr once and tracing stays off.
void start(const std::string& path);
// True, after a line on stderr naming it as passed over, when `file` (a stat
// of the file found as `name`) is the trace, or the earlier trace that this
// run's trace will replace.
bool pass_over_if_trace(std::string_view name, const struct stat& file);
bool pass_over_if_trace(std::string_view name, const internal::FileIdentity& file);
// The same for the file at `path` (looked at only while a trace is known):
// for a host whose search gives names, not identities (Windows).
bool pass_over_if_trace_at(std::string_view name, const std::string& path);
// Writes every line kept so far, the run of bytes gathered included.
void flush();
// Writes the last lines and closes the file. Idempotent.
void finish();
// Writes what is kept when a second has passed since the last write, or
// when much has gathered: called where the machine is about to wait.
void flush_if_due();
// When flush_if_due will next write what is kept (INT64_MAX: nothing kept),
// for the deadline of a rest that nothing else would end.
std::int64_t next_write_due_ns();

// --- the line side, as the machine's line observer ---
// OPEN, SETTINGS, the bytes sent and received (RX_ERROR with line errors),
// DTR, RTS and BREAK, MODEM; a device that stopped reading "LINE_HELD
// device", then "LINE_RELEASED device HELD_US"; the line's own hold (a
// device server: "the server") "FLOW_HELD the server", then "FLOW_RELEASED
// the server HELD_US", as ROVATEL's own flow holds are written.
void hear_line(const LineEvent& event);

// --- ROVATEL's own steps and the end of the run ---
void run_step(RunStep step, std::string_view detail, std::int64_t value);
void exit_status(int status);
void ended_by_signal(int signal_number);

}  // namespace pc::run_trace
