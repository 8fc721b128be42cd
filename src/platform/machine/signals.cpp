// The process's signals as the machine meets them. Ctrl-C (SIGINT), SIGTERM,
// SIGHUP, SIGQUIT and every other signal whose default ends the process
// (SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...) are held back
// outside the waits and let through in every wait (a rest, a read of
// standard input, a write to standard output or the terminal, a network
// connect, a host call that may wait on a slow file system); their handler
// only records the first one, and the next platform-call boundary runs the
// int 23h vector for it, as DOS notices Ctrl-Break inside its own functions.
// SIGPIPE and SIGXFSZ are ignored, so that the write that meets a gone
// reader or the file size limit fails and is reported as such. A crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP) puts the ports' and
// the terminal's settings found back and removes the ports' lock files with
// async-signal-safe calls, then ends the process by the same signal.
// SIGCONT after a stop (Ctrl-Z, then fg) puts back the modes the program had
// set on the terminal and the ports.
#include "platform/machine/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signal_mask.h"
#include "platform/program.h"

namespace pc::machine {

namespace {

constexpr int kernel_signal_check_period = 64;
// The signals that end a run as Ctrl-C does: the port and the terminal given
// back, the interrupted file reported, the process ended by that signal.
// The real-time signals join them at start (their numbers are the C
// library's).
constexpr std::array fixed_break_signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
                                            SIGPWR,  SIGSYS,  SIGIO,   SIGSTKFLT};
// Faults of the process itself (or a kill that names one): no platform call
// can be waited for, so the handler gives the settings back itself.
constexpr std::array crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
// A crash handler's own stack, so that a stack overflow still gives back.
constexpr std::size_t crash_stack_size = 64 * 1024;
// What may still be written at a signal's exit (standard output, the
// terminal, stderr) has this long; the rest is dropped.
constexpr std::int64_t exit_write_bound_ns = 250'000'000;
constexpr std::int64_t ns_per_s = 1'000'000'000;

sigset_t letting_mask;    // the mask inside a wait: break signals and SIGCONT let through
int held_signal_fd = -1;  // readable while a held-back signal waits
bool letting_mask_known = false;
sigset_t window_mask;  // the mask outside the wait a host call's window opened
alignas(16) char crash_stack[crash_stack_size];

const std::vector<int>& break_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> all(fixed_break_signals.begin(), fixed_break_signals.end());
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
    return all;
  }();
  return signals;
}
volatile sig_atomic_t continue_waiting = 0;
int boundaries_since_signal_check = 0;
std::int64_t exit_deadline_ns = INT64_MAX;

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

void on_break_signal(int signal_number) {
  make_signal_pending(signal_number);
}

void on_continue_signal(int /*signal_number*/) {
  continue_waiting = 1;
}

// The mask of `base` with the signals the waits let through taken out.
sigset_t letting_through(sigset_t base) {
  for (int signal_number : break_signals()) sigdelset(&base, signal_number);
  sigdelset(&base, SIGCONT);
  return base;
}

void catch_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// A hang-up (or SIGUSR1, SIGALRM, ...) that was ignored when the process
// started (nohup) stays ignored: the user asked for that. SIGINT and
// SIGQUIT, which a shell ignores for a script's background job without being
// asked, are caught all the same, so that kill -INT still ends such a run;
// SIGTERM too. One call a signal: the handler goes in and the action found
// comes back, and an ignored one is put back (the signal is held back
// meanwhile, so none is caught in between).
void catch_break_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction found {};
  if (::sigaction(signal_number, &action, &found) != 0) return;
  bool always_caught =
      signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTERM;
  if (!always_caught && found.sa_handler == SIG_IGN) ::sigaction(signal_number, &found, nullptr);
}

// Runs on the crash stack with every other signal held: the ports and the
// terminal get the settings found back (tcsetattr and ioctl only), then the
// signal's own action ends the process, with a core where it makes one.
void on_crash_signal(int signal_number) {
  give_lines_back_at_crash();
  remove_line_locks();
  host().crashing();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered as the handler returns
}

void catch_crash_signals() {
  stack_t stack{};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_crash_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigfillset(&action.sa_mask);
  for (int signal_number : crash_signals) ::sigaction(signal_number, &action, nullptr);
}

timespec timespec_of(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
}

}  // namespace

void install_signal_handlers() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : break_signals()) sigaddset(&held, signal_number);
  sigaddset(&held, SIGCONT);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &held, &previous);
  letting_mask = letting_through(previous);
  letting_mask_known = true;
  for (int signal_number : break_signals()) catch_break_signal(signal_number);
  catch_signal(SIGCONT, on_continue_signal);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  catch_crash_signals();
  if (held_signal_fd < 0) held_signal_fd = ::signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
}

int signal_wake_fd() {
  return held_signal_fd;
}

void let_break_signals_end_the_process() {
  notice_break_signal();  // one that came already ends the process first
  for (int signal_number : break_signals()) {
    struct sigaction found {};
    if (::sigaction(signal_number, nullptr, &found) != 0) continue;
    if (found.sa_handler == on_break_signal) ::signal(signal_number, SIG_DFL);
  }
  ::sigprocmask(SIG_SETMASK, &signal_letting_mask(), &window_mask);
}

void hold_break_signals_again() {
  ::sigprocmask(SIG_SETMASK, &window_mask, nullptr);
  for (int signal_number : break_signals()) {
    struct sigaction found {};
    if (::sigaction(signal_number, nullptr, &found) != 0) continue;
    if (found.sa_handler == SIG_DFL) catch_signal(signal_number, on_break_signal);
  }
  note_signals_let_in();
}

void open_signal_window() {
  ::sigprocmask(SIG_SETMASK, &signal_letting_mask(), &window_mask);
}

void close_signal_window() {
  ::sigprocmask(SIG_SETMASK, &window_mask, nullptr);
  note_signals_let_in();
}

const sigset_t& signal_letting_mask() {
  if (!letting_mask_known) {  // a test that never started the process's signals
    sigset_t current;
    ::sigprocmask(SIG_BLOCK, nullptr, &current);
    letting_mask = letting_through(current);
    letting_mask_known = true;
  }
  return letting_mask;
}

// Break signals are held back outside the waits; one that arrived during a
// long stretch of boundaries without a wait is let in here.
void let_in_kernel_signals() {
  if (++boundaries_since_signal_check < kernel_signal_check_period) return;
  boundaries_since_signal_check = 0;
  let_in_waiting_signals();
}

// A held-back signal the kernel has waiting is let in now: a wait on a
// descriptor that is already ready returns without letting it in.
void let_in_waiting_signals() {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return;
  bool any = sigismember(&waiting, SIGCONT) == 1;
  for (int signal_number : break_signals()) any = any || sigismember(&waiting, signal_number) == 1;
  if (!any) return;
  timespec zero{};
  ::ppoll(nullptr, 0, &zero, &signal_letting_mask());
}

void note_signals_let_in() {
  boundaries_since_signal_check = 0;
}

void notice_continue_signal() {
  if (continue_waiting == 0) return;
  continue_waiting = 0;
  host().continued();
  put_line_modes_back();
}

void end_process_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  end_process(128 + signal_number);
}

void bound_waits_for_exit() {
  if (exit_deadline_ns == INT64_MAX) exit_deadline_ns = monotonic_ns() + exit_write_bound_ns;
}

void forget_exit_bound() {
  exit_deadline_ns = INT64_MAX;
  continue_waiting = 0;
}

}  // namespace pc::machine

namespace pc::internal {

std::int64_t wait_deadline_ns(std::int64_t timeout_ns) {
  return timeout_ns < 0 ? INT64_MAX : machine::monotonic_ns() + timeout_ns;
}

bool wait_for_descriptor(int fd, short events, std::int64_t deadline_ns) {
  while (true) {
    // A signal recorded before this wait (or in a handler's wait, where it
    // could not be acted on) is acted on first: ppoll would not see it again.
    // Only the signals: the devices are serviced by the caller's own
    // boundaries (a lost device's report waits here too).
    machine::let_in_waiting_signals();
    machine::notice_continue_signal();
    machine::notice_break_signal();
    // Past the deadline one more look that does not wait: what the
    // descriptor takes at once still goes.
    std::int64_t deadline = std::min(deadline_ns, machine::exit_deadline_ns);
    std::int64_t left = deadline == INT64_MAX ? -1 : deadline - machine::monotonic_ns();
    timespec limit = machine::timespec_of(std::max<std::int64_t>(left, 0));
    pollfd p{fd, events, 0};
    int ready = ::ppoll(&p, 1, left < 0 ? nullptr : &limit, &machine::signal_letting_mask());
    machine::note_signals_let_in();
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the caller's read or write reports it
    if (ready == 0 && left >= 0 && machine::monotonic_ns() >= deadline) return false;
  }
}

}  // namespace pc::internal
