// The host system's part of a rest on the real clock: the one wait for
// input on the lines, a break signal or the time. machine.cpp decides what
// a rest waits for and how long (its earliest real deadline: a frame's
// end, a timed wait's end, a line's own next look, a redraw that is due;
// none at all when only input or a signal can end it); this waits, and
// polls nothing on a timer of its own. POSIX (rest_wait.cpp): the
// lines' descriptors in epoll or ppoll with the break signals let through;
// Windows (win32/rest_wait.cpp): the lines' event handles and the console's
// break event in WaitForMultipleObjects.
#pragma once

#include <array>
#include <cstdint>

#include "platform/lines/line.h"
#include "platform/machine/machine.h"

namespace pc::machine {

// An attached line as a rest sees it: its input ends the rest unless the
// UART would leave that input waiting.
struct WaitedLine {
  LineBackend* line = nullptr;  // null: COMn not attached
  bool input_ends_rest = false;
};

// At the start of a real run: what the waits need of the host system (no
// timer slack on Linux; the descriptor wait of the lines' set-up).
void start_rest_waits();
// A line attached as COMn, or given back: the wait set follows.
void watch_line(int com, LineBackend& line);
void unwatch_line(int com, LineBackend& line);
// A fresh machine: the wait set emptied.
void forget_rest_wait_set();
// Waits up to `wait_ns` for input on a line whose input ends the rest, or a
// break signal; lines found with input are told so (input_waiting).
// `wait_ns` INT64_MAX: no time limit.
void wait_for_lines(const std::array<WaitedLine, com_count>& lines, std::int64_t wait_ns);
// The longest rest this host's wait is trusted with (INT64_MAX: none): a
// host whose lines have things to look at that no handle signals keeps a
// bound here.
std::int64_t longest_rest_ns();

}  // namespace pc::machine
