// The rest's wait on Windows: the attached lines' read events and the
// console's break event in one WaitForMultipleObjects, with the timer at a
// resolution of 1 ms while a port is held (Windows' default, up to 15.6
// ms, would stretch every frame's wait), given back as the port is.
#include "platform/machine/rest_wait.h"

#include <windows.h>
// after windows.h:
#include <timeapi.h>

#include "platform/machine/win32/console_events.h"

namespace pc::machine {

namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
// A wait shorter than this only looks: the wait's own cost is about as long.
constexpr std::int64_t shortest_wait_ns = 100'000;
int lines_held = 0;

// Waits are whole milliseconds. A wait is rounded down, and one under a
// millisecond waits one: a wake-up late by less than a frame (1.04 ms at
// 9600 bit/s) keeps the UART's frame timeline, where one early would only
// wait again.
DWORD wait_ms_of(std::int64_t wait_ns) {
  if (wait_ns < shortest_wait_ns) return 0;
  std::int64_t ms = wait_ns / ns_per_ms;
  return static_cast<DWORD>(ms < 1 ? 1 : ms);
}

}  // namespace

void start_rest_waits() {}

void watch_line(int /*com*/, LineBackend& /*line*/) {
  if (lines_held++ == 0) timeBeginPeriod(1);
}

void unwatch_line(int /*com*/, LineBackend& /*line*/) {
  if (lines_held > 0 && --lines_held == 0) timeEndPeriod(1);
}

void forget_rest_wait_set() {
  while (lines_held > 0) {
    --lines_held;
    timeEndPeriod(1);
  }
}

void wait_for_lines(const std::array<WaitedLine, com_count>& lines, std::int64_t wait_ns) {
  std::array<HANDLE, com_count + 1> handles{};
  std::array<LineBackend*, com_count> waited{};
  DWORD count = 0;
  for (const WaitedLine& w : lines) {
    if (w.line == nullptr || !w.input_ends_rest || w.line->wait_handle() == nullptr) continue;
    waited[count] = w.line;
    handles[count++] = static_cast<HANDLE>(w.line->wait_handle());
  }
  handles[count] = break_event();
  DWORD woke = WaitForMultipleObjects(count + 1, handles.data(), FALSE, wait_ms_of(wait_ns));
  if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
    waited[woke - WAIT_OBJECT_0]->input_waiting();
  }
}

}  // namespace pc::machine
