// platform/machine: the emulated PC. The CPU's interrupt flag, vectors and
// delivery (cpu.h), the 8259 (pic.h), the 8250 UARTs (uart.h) and what they
// tell of their lines (line_events.h), the one clock (clock.h), the
// process's signals (signals.h), and the board with its COM devices and
// resting (machine.h, this header). It implements pc.h but for its software
// interrupts, which the host side serves.
//
// This header is the board's face for the rest of the platform layer: the
// machine's offer to the host side (call_boundary, detach_all_devices, the
// UARTs, resting, starting), the two seams through which the host side
// hears what the machine does (the line observers) and is asked for its
// part at the machine's waits and ends (HostSide), and the seams through
// which the test library (platform/testing) puts its stand-ins in place.
//
// The machine sits below the host side: it includes the faces, the lines'
// line.h and frame.h, and nothing of host/; the UART model, the PIC and the
// clock include nothing of the board (scripts/check_layout.sh holds the
// rules, README.md draws the map).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lines/line.h"
#include "platform/machine/line_events.h"
#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/pc.h"

namespace pc::internal {

// A platform-call boundary: delivers pending hardware interrupts when the
// interrupt flag is set, and runs the int 23h vector for a pending SIGINT,
// SIGTERM or SIGHUP. Every DOS service calls it on entry.
void call_boundary();

// Gives every attached device back (termios, DTR, RTS, break as found).
// Idempotent; called on every way out of the process.
void detach_all_devices();

}  // namespace pc::internal

namespace pc::machine {

// The host side's part at the machine's waits and ends, and the lines of
// its own it writes. The host side puts its procedures here as it starts
// (and the test library with each fresh machine); each does nothing until
// then. What happens on the lines goes to the line observers instead.
struct HostSide {
  // A line of the platform's own on stderr.
  void (*error_line)(std::string_view text) = [](std::string_view) {};
  // Before a wait on the real clock: standard output written out; then,
  // signals let in, the run trace written when it is due.
  void (*write_output)() = [] {};
  void (*write_trace_if_due)() = [] {};
  // After each rest: the held line, when its redraw is due.
  void (*after_rest)() = [] {};
  // When the host side's next work at a rest is due (the held line's
  // redraw, the trace's write; INT64_MAX: none), for the rest's deadline.
  std::int64_t (*next_due_ns)() = [] { return INT64_MAX; };
  // Every device was given back (every way out passes here).
  void (*devices_given_back)() = [] {};
  // After SIGCONT: the terminal's modes put back.
  void (*continued)() = [] {};
  // The platform's Ctrl-C handler ends the process by `signal_number`, the
  // devices given back: the host side's things given back and said.
  void (*ending_by_signal)(int signal_number) = [](int) {};
  // A line is about to be opened: the run trace's file is made then.
  void (*line_opening)() = [] {};
  // From a crash's signal handler, after the ports' settings are back: what
  // the host side gives back with async-signal-safe calls only (the
  // terminal's modes).
  void (*crashing)() = [] {};
};
void serve_host_with(const HostSide& host);
const HostSide& host();

// Adds `observer` to those that hear every COM device's line events (the
// run trace, the run display); one already there is not added twice.
void observe_lines_with(LineObserver observer);

inline constexpr int com_count = 2;
// Retry period while a byte's frame time is over but the line still holds it.
inline constexpr std::int64_t drain_retry_min_ns = 100'000;
// A byte that the line has held for a frame or more (the device's own flow
// control, a server that takes no data) is looked at this often.
inline constexpr std::int64_t held_byte_look_ns = 5'000'000;
// On the virtual clock a rest with nothing ahead moves the clock this far.
inline constexpr std::int64_t virtual_idle_step_ns = 1'000'000'000;

Pic& pic();
Uart& uart(int com);
// Power-on state of PIC, UARTs and COM wiring (devices forgotten, not
// detached), without stand-ins: COM devices opened by name, a real end.
void reset_devices();
// The COM number (1, 2) whose ports include `port`, or 0.
int com_of_port(std::uint16_t port);
void ensure_attached(int com);
// Brings every attached UART up to the clock and ends the run on a lost
// device.
void service_devices();
// Blocks (real clock) or jumps (virtual clock) until input, a signal, the
// end of a frame, a line's own next look, a scripted event, a redraw of the
// host's that is due or `deadline_ns` (INT64_MAX: none), whichever comes
// first; then a platform-call boundary. The wait itself is rest_wait.h's.
void rest_until(std::int64_t deadline_ns);
// The earliest future event of the machine, or -1.
std::int64_t next_event_ns();
std::int64_t next_event_ns(std::int64_t now_ns);
// On the virtual clock: signals scheduled at virtual times.
void schedule_signal(std::int64_t time_ns, int signal_number);
void reset_status_reads();
// After SIGCONT: each attached line gets the modes the program set back.
void put_line_modes_back();
// The machine's part of a real run's start: devices, CPU and the real
// clock (start_clock), then the rests' timer slack, the signal handlers and
// the lines' waits and remarks (start_real_run).
void start_clock();
void start_real_run();

// --- seams for the test library (set after reset_devices) ---

// What COMn's line is, asked at the first touch of its ports instead of
// opening the device that ROVATEL_COMn names: the test library's simulated
// lines. Returns null with `reason` set when there is none; `path` names the
// line in the error line.
using LineLookup = LineBackend* (*)(int com, std::string& path, std::string& reason);
void look_up_lines_with(LineLookup lookup);

// What happens where the process would end (DOS 4Ch, the int 23h default
// handler after a signal, a device that can't be used), after the devices
// and the terminal are given back: the test library unwinds to the test, so
// that it can look at the machine afterwards. Gets the exit status, or the
// signal that ended the run; never returns.
using ProcessEnd = void (*)(int status, int signal_number);
void end_processes_with(ProcessEnd end);
// Runs the procedure set in place of the process's end, if any.
void end_by_stand_in(int status, int signal_number);

}  // namespace pc::machine
