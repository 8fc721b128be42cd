// platform/machine: the emulated PC. The CPU's interrupt flag, vectors and
// delivery (cpu), the 8259 (pic), the 8250 UARTs (uart), the one clock
// (clock), the board with its COM devices, resting and signals (machine).
// It implements pc.h but for its software interrupts, which the host side
// serves.
//
// This header is the room's face for the rest of the platform layer: the
// machine's offer to the host side (call_boundary, detach_all_devices, the
// UARTs, resting, starting), the seam through which the host side hears
// what the machine does and is asked for its part (HostSide), the pieces
// the machine's own files share, and the seams through which the test
// library (platform/testing) puts its stand-ins in place.
//
// The machine sits below the host side: it includes the faces, the lines'
// line.h and frame.h, and nothing of host/ (scripts/check_layout.sh holds
// the rules, README.md draws the map).
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lines/line.h"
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

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or the monotonic
// `deadline_ns` (INT64_MAX: none) has passed, with SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGCONT let through: a break signal that comes runs the int
// 23h vector at once (which ends the process unless a handler returns),
// SIGCONT puts the modes back. True when the descriptor is ready or reports
// an error (the read or write that follows tells), false at the deadline.
// The descriptor itself stays blocking: the shell shares it.
bool wait_for_descriptor(int fd, short events, std::int64_t deadline_ns);
// The deadline `timeout_ns` from now (negative: INT64_MAX).
std::int64_t wait_deadline_ns(std::int64_t timeout_ns);

}  // namespace pc::internal

namespace pc::machine {

// What the machine tells the host side above it, and the host side's part
// at the machine's waits and ends. The host side puts its procedures here
// as it starts (and the test library with each fresh machine); each does
// nothing until then.
struct HostSide {
  // A line of the platform's own on stderr.
  void (*error_line)(std::string_view text) = [](std::string_view) {};
  // Before a wait on the real clock: standard output written out; then,
  // signals let in, the run trace written when it is due.
  void (*write_output)() = [] {};
  void (*write_trace_if_due)() = [] {};
  // After each rest (every few ms while a send waits): the held line.
  void (*rested)() = [] {};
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
  // The line's events, for the run trace and the run display.
  void (*line_opened)(int com, std::string_view path) = [](int, std::string_view) {};
  void (*line_settings)(const LineSettings& settings) = [](const LineSettings&) {};
  void (*byte_sent)(std::uint8_t byte) = [](std::uint8_t) {};
  void (*byte_received)(std::uint8_t byte, std::uint8_t errors) = [](std::uint8_t, std::uint8_t) {};
  void (*modem_output)(std::string_view name, bool level) = [](std::string_view, bool) {};
  void (*modem_inputs)(const ModemInputs& inputs) = [](const ModemInputs&) {};
  // The line itself holds the output (LineBackend::hold): `reason`, or ""
  // when the hold is over; shown and traced as a hold of flow control.
  void (*line_hold)(std::string_view reason) = [](std::string_view) {};
  // The line has taken no byte since `since_ns` (a device that stopped
  // reading) and names no hold of its own, or takes bytes again (`stalled`
  // false).
  void (*line_stalled)(bool stalled, std::int64_t since_ns) = [](bool, std::int64_t) {};
};
void serve_host_with(const HostSide& host);
const HostSide& host();

inline constexpr int com_count = 2;
// Longest rest without an event: modem lines (which wake no poll()) are
// re-read this often.
inline constexpr std::int64_t rest_quantum_ns = 5'000'000;
// Retry period while a byte's frame time is over but the line still holds it.
inline constexpr std::int64_t drain_retry_min_ns = 100'000;

// --- cpu.cpp ---
bool interrupt_flag();
void set_interrupt_flag(bool on);
InterruptHandler vector(std::uint8_t number);
void set_vector(std::uint8_t number, InterruptHandler handler);
void reset_cpu();
// Runs the handlers of what the PIC presents while the flag is set.
void deliver_hardware_interrupts();
// Runs the int 23h vector for a pending SIGINT, SIGTERM or SIGHUP.
void notice_break_signal();
// True inside a hardware interrupt handler or the int 23h handler: no
// resting and no Ctrl-C there.
bool in_handler();
// Signal bookkeeping: set by the real handlers and by the test fixtures.
void make_signal_pending(int signal_number);
void clear_signals();
void default_break_handler();

// --- machine.cpp ---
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
// Blocks (real clock) or jumps (virtual clock) until input, the end of a
// frame, a scripted event or `deadline_ns`, whichever comes first, and never
// longer than one rest quantum on the real clock or without a deadline
// (INT64_MAX); then a platform-call boundary.
void rest_until(std::int64_t deadline_ns);
// The earliest future event of the machine, or -1.
std::int64_t next_event_ns();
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

// --- signals.cpp ---
// Holds SIGINT, SIGTERM, SIGHUP, SIGQUIT, the other signals whose default
// ends the process, and SIGCONT back outside the waits and catches them (a
// SIGHUP and the like ignored at start stays ignored); ignores SIGPIPE and
// SIGXFSZ; catches the crash signals.
void install_signal_handlers();
// Around a host call that may wait long outside the machine's waits (an
// open or read on a slow file system): the held-back signals let through,
// so that one that comes interrupts the call (EINTR) and is recorded; the
// caller acts on it at its next platform-call boundary.
void open_signal_window();
void close_signal_window();
// The signal mask inside a wait: the held-back signals let through.
const sigset_t& signal_letting_mask();
// Lets a held-back signal in now and then where no wait comes for long.
void let_in_kernel_signals();
// Lets in a held-back signal the kernel has waiting, now.
void let_in_waiting_signals();
// Tells the periodic check that a wait has just let the signals in.
void note_signals_let_in();
// After a SIGCONT: the terminal's and the lines' modes put back.
void notice_continue_signal();
// From now on every wait for a host descriptor ends within a short bound
// (the writes of a process that a signal is ending).
void bound_waits_for_exit();
void forget_exit_bound();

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
