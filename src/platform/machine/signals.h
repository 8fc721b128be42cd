// The process's signals as the machine meets them (signals.cpp): held back
// outside the waits, let through inside them, the crash signals caught; and
// the waits on host descriptors that let them through. On Windows the
// console's break events stand in for them (win32/console_events.cpp); the
// POSIX signal mask of the waits is in signal_mask.h.
#pragma once

#include <cstdint>

namespace pc::internal {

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
// Around host work that holds nothing to give back (the port list: no port
// open, the terminal as found): the break signals that are caught take
// their default action meanwhile and are let through, so that Ctrl-C or
// SIGTERM ends the process at once, whatever call it waits in (a FIFO's
// open, a hung file system); then they are held back and caught again.
void let_break_signals_end_the_process();
void hold_break_signals_again();
// Lets a held-back signal in now and then where no wait comes for long.
void let_in_kernel_signals();
// Lets in a held-back signal the kernel has waiting, now.
void let_in_waiting_signals();
// Tells the periodic check that a wait has just let the signals in.
void note_signals_let_in();
// After a SIGCONT: the terminal's and the lines' modes put back.
void notice_continue_signal();
// Ends the process by `signal_number` (the platform's Ctrl-C handler, the
// devices given back): the signal's own action on POSIX, where the shell
// sees the run ended by it; on Windows the status a console program ended
// by Ctrl-C or Ctrl-Break has (STATUS_CONTROL_C_EXIT).
[[noreturn]] void end_process_by_signal(int signal_number);
// From now on every wait for a host descriptor ends within a short bound
// (the writes of a process that a signal is ending).
void bound_waits_for_exit();
void forget_exit_bound();

}  // namespace pc::machine
