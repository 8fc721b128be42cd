// The rest's wait on Windows: the attached lines' read events and the
// console's break event in one WaitForMultipleObjects, with the timer at a
// resolution of 1 ms while a port is held (Windows' default, up to 15.6
// ms, would stretch every frame's wait), given back as the port is.
#include "platform/machine/rest_wait.h"

#include <windows.h>
// after windows.h:
#include <timeapi.h>

#include "platform/machine/win32/console_events.h"

// Windows 10 1803's flag, which older SDK headers lack.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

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

// The comm line's modem inputs and line errors are looked at by its own
// calls, which no handle signals: a rest here lasts at most this long.
std::int64_t longest_rest_ns() {
  return 5'000'000;
}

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

// A waitable timer set to the wait's end in 100 ns units: the wait ends
// at the end of a frame, not at the next millisecond tick after it. A
// high-resolution timer where Windows has one (10, 1803 on); else a plain
// one, whose resolution is the system timer's (1 ms while a port is held).
HANDLE rest_timer() {
  static HANDLE timer = [] {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    return t != nullptr ? t : CreateWaitableTimerW(nullptr, TRUE, nullptr);
  }();
  return timer;
}

// Arms the rest's timer for `wait_ns` from now; false when there is none
// (the wait then counts in whole milliseconds).
bool arm_rest_timer(std::int64_t wait_ns) {
  HANDLE timer = rest_timer();
  if (timer == nullptr) return false;
  LARGE_INTEGER due{};
  due.QuadPart = -(wait_ns / 100 > 0 ? wait_ns / 100 : 1);  // negative: relative
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

void wait_for_lines(const std::array<WaitedLine, com_count>& lines, std::int64_t wait_ns) {
  std::array<HANDLE, com_count + 2> handles{};
  std::array<LineBackend*, com_count> waited{};
  DWORD count = 0;
  for (const WaitedLine& w : lines) {
    if (w.line == nullptr || !w.input_ends_rest || w.line->wait_handle() == nullptr) continue;
    waited[count] = w.line;
    handles[count++] = static_cast<HANDLE>(w.line->wait_handle());
  }
  handles[count] = break_event();
  DWORD handle_count = count + 1;
  DWORD timeout_ms = wait_ms_of(wait_ns);
  if (timeout_ms > 0 && arm_rest_timer(wait_ns)) {
    handles[handle_count++] = rest_timer();
    timeout_ms = static_cast<DWORD>(wait_ns / ns_per_ms + 2);  // the timer ends it first
  }
  DWORD woke = WaitForMultipleObjects(handle_count, handles.data(), FALSE, timeout_ms);
  if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
    waited[woke - WAIT_OBJECT_0]->input_waiting();
  }
}

}  // namespace pc::machine
