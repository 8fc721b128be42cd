#include "platform/host/run_display.h"

#include "platform/host/live_line.h"
#include "platform/host/standard_streams.h"
#include "platform/host/status_line.h"
#include "platform/host/terminal.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/clock.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

constexpr std::int64_t size_unknown = -1;

struct RunDisplay {
  // The file in progress, between its file_start and file_end.
  bool in_file = false;
  std::string file_name;
  std::int64_t file_size = size_unknown;
  std::int64_t file_bytes_sent = 0;
  // The hold in progress, between flow_held and flow_released.
  bool held = false;
  std::string held_phrase;  // "held by XOFF"
  std::int64_t held_since_ns = 0;
  bool held_shown = false;  // this hold has been drawn
  std::int64_t held_drawn_ns = 0;
  // A hold's text stands on the status line: that of this hold, or of one
  // before it that this one took the place of and has not drawn over yet.
  bool hold_on_screen = false;
  // The line sequence in progress after a line of the data, between its
  // sequence_start and sequence_end: shown as a hold ("waiting after line
  // 12 0:03"), and again after a hold of flow control inside it.
  bool waiting = false;
  std::string waiting_phrase;
  // The line takes no data (show_line_stall), since when.
  bool stalled = false;
  std::int64_t stalled_since_ns = 0;
  // ROVATEL's own flow-control hold (XOFF, CTS) and the line's own one (a
  // device server's), each with its phrase and since when: either can end
  // while the other goes on.
  bool flow_held = false;
  std::string flow_phrase;
  std::int64_t flow_since_ns = 0;
  bool line_held = false;
  std::string line_phrase;
  std::int64_t line_since_ns = 0;
};

RunDisplay& display() {
  static RunDisplay d;
  return d;
}

// Standard input typed on the terminal is not drawn over (the live line
// keeps off it for the same reason).
bool may_draw_over_input(const RunDisplay& d) {
  return status_live_shown() || !d.in_file || d.file_size != size_unknown || !stdin_is_terminal();
}

}  // namespace

namespace {

void show_hold_since(std::string_view phrase, std::int64_t since_ns) {
  start_hold(phrase);
  display().held_since_ns = since_ns;
}

// After a hold ends, what it stood in front of shows again: another hold
// still in force (flow control, the line's own side), a line that still
// takes no data, or a line sequence still waiting.
void resume_hold_beneath(RunDisplay& d) {
  if (d.flow_held) {
    show_hold_since(d.flow_phrase, d.flow_since_ns);
  } else if (d.line_held) {
    show_hold_since(d.line_phrase, d.line_since_ns);
  } else if (d.stalled) {
    show_hold_since(line_stall_phrase, d.stalled_since_ns);
  } else if (d.waiting) {
    start_hold(d.waiting_phrase);
  }
}

// Ends the hold shown when it is the one that says `phrase`, and shows what
// it stood in front of; another hold shown stays.
void end_hold_saying(RunDisplay& d, std::string_view phrase) {
  if (!d.held || d.held_phrase != phrase) return;
  end_hold();
  resume_hold_beneath(d);
}

// The line takes no data (a device that stopped reading), or takes it
// again: a hold of its own phrase, timed from `since_ns`.
void show_line_stall(bool stalled, std::int64_t since_ns) {
  RunDisplay& d = display();
  if (stalled == d.stalled) return;
  d.stalled = stalled;
  d.stalled_since_ns = since_ns;
  if (stalled) {
    resume_hold_beneath(d);
    return;
  }
  end_hold_saying(d, line_stall_phrase);
}

// The line's own side holds the output, saying why, or no longer (""): a
// hold of "held by " and the reason; the end of it leaves a flow-control
// hold of ROVATEL's shown.
void show_line_hold(std::string_view reason) {
  RunDisplay& d = display();
  if (reason.empty()) {
    if (!d.line_held) return;
    d.line_held = false;
    end_hold_saying(d, d.line_phrase);
    return;
  }
  d.line_held = true;
  d.line_phrase = "held by " + std::string(reason);
  d.line_since_ns = clock::now_ns();
  start_hold(d.line_phrase);
}

}  // namespace

void hear_line(const LineEvent& event) {
  switch (event.kind) {
    case LineEventKind::hold:
      show_line_hold(event.text);
      break;
    case LineEventKind::stalled:
      show_line_stall(true, event.since_ns);
      break;
    case LineEventKind::taking_again:
      show_line_stall(false, 0);
      break;
    default:
      break;
  }
}

void start_hold(std::string_view phrase) {
  RunDisplay& d = display();
  d.held = true;
  d.held_phrase = phrase;
  d.held_since_ns = clock::now_ns();
  d.held_shown = false;
}

void end_hold() {
  RunDisplay& d = display();
  if (d.hold_on_screen) status_hold_end();
  d.hold_on_screen = false;
  d.held = false;
  d.held_shown = false;
}

void show_run_step(RunStep step, std::string_view detail, std::int64_t value) {
  RunDisplay& d = display();
  switch (step) {
    case RunStep::file_start:
      d.in_file = true;
      d.file_name = detail;
      d.file_size = value >= 0 ? value : size_unknown;
      d.file_bytes_sent = 0;
      break;
    case RunStep::data_sent:
      d.file_bytes_sent = value;
      break;
    case RunStep::file_end:
      d.in_file = false;
      break;
    case RunStep::flow_held:
      d.flow_held = true;
      d.flow_phrase = "held by " + std::string(detail);
      d.flow_since_ns = clock::now_ns();
      start_hold(d.flow_phrase);
      break;
    case RunStep::flow_released:
      if (!d.flow_held) break;
      d.flow_held = false;
      end_hold_saying(d, d.flow_phrase);
      break;
    case RunStep::sequence_start:
      if (value <= 0) break;
      d.waiting = true;
      d.waiting_phrase = "waiting after line " + std::to_string(value);
      start_hold(d.waiting_phrase);
      break;
    case RunStep::sequence_end:
      if (!d.waiting) break;
      d.waiting = false;
      end_hold();
      resume_hold_beneath(d);
      break;
    default:
      break;
  }
}

void refresh_held_line() {
  RunDisplay& d = display();
  if (!d.held) return;
  std::int64_t now = clock::now_ns();
  if (now - d.held_since_ns < held_line_delay_ns) return;
  if (d.held_shown && now - d.held_drawn_ns < held_line_redraw_ns) return;
  if (!may_draw_over_input(d)) return;
  status_hold(d.in_file ? std::string_view(d.file_name) : std::string_view{},
              held_text(d.held_phrase, now - d.held_since_ns));
  d.held_shown = true;
  d.hold_on_screen = true;
  d.held_drawn_ns = now;
}

// When the held line is next to be drawn, for the rest's deadline: never
// while nothing holds or there is no terminal to draw it on (a job that
// comes to the foreground is woken by its SIGCONT, and draws then).
std::int64_t held_line_due_ns() {
  const RunDisplay& d = display();
  if (!d.held || !terminal_usable() || !may_draw_over_input(d)) return INT64_MAX;
  if (!d.held_shown) return d.held_since_ns + held_line_delay_ns;
  return d.held_drawn_ns + held_line_redraw_ns;
}

DataSent data_sent_so_far() {
  const RunDisplay& d = display();
  return DataSent{d.in_file, d.file_name, d.file_size, d.file_bytes_sent};
}

std::string file_in_progress_text() {
  DataSent data = data_sent_so_far();
  if (!data.in_progress) return {};
  std::string sent = std::to_string(data.bytes_sent);
  if (data.size != size_unknown) sent += " of " + std::to_string(data.size);
  return " in " + visible_name(data.name) + ": " + sent + " bytes sent";
}

void report_file_cut_short() {
  std::string in_file = file_in_progress_text();
  if (in_file.empty()) return;
  // On a line of its own, as a lost device's: after an open "-v" line.
  end_open_stdout_line();
  stderr_line("rovatel: interrupted" + in_file);
}

void reset_run_display() {
  display() = RunDisplay{};
}

}  // namespace pc::internal
