// The live status line on the controlling terminal (see status_line.h).
#include "platform/status_line.h"

#include <algorithm>

#include "platform/host/host_stand_ins.h"
#include "platform/host/live_line.h"
#include "platform/host/standard_streams.h"
#include "platform/host/status_line.h"
#include "platform/host/terminal.h"

namespace pc {
namespace {

// Below this many columns after standard output's open text the status line
// would say too little to be worth drawing.
constexpr std::size_t min_status_columns = 20;
// Standard output's open line is followed up to this length; a longer one
// is wrapped on any terminal anyway.
constexpr std::size_t open_line_capacity = 512;
constexpr char erase_back = '\b';

struct StatusTerminal {
  // Standard output's open line: plain when it holds printable characters
  // only, so that writing it again shows it again exactly.
  std::string open_line;
  bool open_plain = true;

  // The text last asked for by status_line (the live line without anything
  // the platform adds to it), until it is erased.
  std::string live_text;
  // The held part the platform adds, while a hold is shown, and what it
  // follows when no live text is shown.
  bool holding = false;
  std::string hold_subject;
  std::string hold_text;

  bool shown = false;
  std::string shown_text;       // the whole line as last drawn
  std::size_t shown_width = 0;  // columns the drawn line covers
  std::string shown_open;       // standard output's open line under it
};

using internal::stdout_shares_terminal;
using internal::terminal_columns;
using internal::terminal_usable;
using internal::write_terminal;

StatusTerminal& terminal() {
  static StatusTerminal t;
  return t;
}

bool printable(char c) {
  return c >= ' ' && c <= '~';
}

// The text as it may go to the terminal: control characters (escape
// sequences among them) and bytes outside ASCII, whose width is unknown,
// become "?"; cut to `room` columns.
std::string visible_text(std::string_view text, std::size_t room) {
  std::string shown;
  for (char c : text.substr(0, room)) shown.push_back(printable(c) ? c : '?');
  return shown;
}

// The open line that lies under the status line, or false when it can't be
// drawn over and redrawn.
bool open_line_under(std::string& open) {
  StatusTerminal& t = terminal();
  open.clear();
  if (!stdout_shares_terminal()) return true;
  if (!t.open_plain) return false;
  internal::flush_stdout();  // the open text is on the screen before the line is drawn
  open = t.open_line;
  return true;
}

void draw_status_line(std::string_view whole) {
  StatusTerminal& t = terminal();
  if (!terminal_usable()) return;
  std::string open;
  if (!open_line_under(open)) return;
  std::string_view text = internal::without_repeated_name(open, whole);
  std::size_t columns = static_cast<std::size_t>(terminal_columns());
  // One column stays free, so the cursor never wraps to the next row.
  if (columns < open.size() + min_status_columns + 1) return;
  std::string shown = visible_text(text, columns - 1 - open.size());
  std::size_t width = open.size() + shown.size();
  std::size_t stale = t.shown && t.shown_width > width ? t.shown_width - width : 0;
  std::string bytes = "\r" + open + shown;
  bytes.append(stale, ' ');
  bytes.append(stale, erase_back);
  write_terminal(bytes);
  t.shown = true;
  t.shown_text = whole;
  t.shown_width = width;
  t.shown_open = open;
}

// The one line of the screen: the live text and the held part, joined by
// the live line's width rule (live_line.h) in the room the terminal leaves.
std::string whole_line(const StatusTerminal& t) {
  if (!t.holding) return t.live_text;
  std::size_t room = static_cast<std::size_t>(terminal_columns()) - 1;
  if (stdout_shares_terminal()) room -= std::min(room, t.open_line.size());
  return internal::live_line_shown(t.live_text, t.hold_subject, t.hold_text, room);
}

}  // namespace

void status_line(std::string_view text) {
  StatusTerminal& t = terminal();
  t.live_text = text;
  draw_status_line(whole_line(t));
}

namespace {

// Takes the drawn line off the screen, standard output's open line back as
// it was; what it said is kept for the next drawing.
void erase_drawn_line() {
  StatusTerminal& t = terminal();
  if (!t.shown) return;
  t.shown = false;
  if (!terminal_usable()) return;
  std::string bytes = "\r";
  bytes.append(t.shown_width, ' ');
  bytes += "\r";
  bytes += t.shown_open;
  write_terminal(bytes);
}

}  // namespace

void status_clear() {
  terminal().live_text.clear();
  erase_drawn_line();
}

}  // namespace pc

namespace pc::internal {

void note_stdout(std::string_view text) {
  StatusTerminal& t = terminal();
  // Standard output's text goes where the open line ends, not after the
  // status line: the status line is taken off first and drawn again after
  // the text at its next drawing.
  if (t.shown && !text.empty() && stdout_shares_terminal()) erase_drawn_line();
  for (char c : text) {
    if (c == '\n') {
      t.open_line.clear();
      t.open_plain = true;
    } else if (printable(c) && t.open_line.size() < open_line_capacity) {
      t.open_line.push_back(c);
    } else {
      t.open_plain = false;
    }
  }
}

bool status_live_shown() {
  return !terminal().live_text.empty();
}

void status_hold(std::string_view subject, std::string_view held) {
  StatusTerminal& t = terminal();
  t.holding = true;
  t.hold_subject = subject;
  t.hold_text = held;
  std::string line = whole_line(t);
  if (t.shown && line == t.shown_text) return;
  draw_status_line(line);
}

void status_hold_end() {
  StatusTerminal& t = terminal();
  bool was_holding = t.holding;
  t.holding = false;
  t.hold_subject.clear();
  t.hold_text.clear();
  if (!was_holding) return;
  if (t.live_text.empty()) {
    status_clear();
  } else {
    draw_status_line(t.live_text);
  }
}

void reset_status_line() {
  StatusTerminal& t = terminal();
  t.live_text.clear();
  t.holding = false;
  t.hold_subject.clear();
  t.hold_text.clear();
  t.shown_text.clear();
  t.open_line.clear();
  t.open_plain = true;
  t.shown = false;
  t.shown_width = 0;
  t.shown_open.clear();
}

void erase_status_line() {
  status_clear();
}

}  // namespace pc::internal
