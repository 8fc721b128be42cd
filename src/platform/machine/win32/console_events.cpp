// Ctrl-C, Ctrl-Break and the console's close, logoff and shutdown events in
// the machine's terms (see console_events.h); the Windows counterpart of
// the POSIX signals.
#include "platform/machine/win32/console_events.h"

#include <signal.h>

#include <atomic>

#include "platform/lines/line.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/program.h"

namespace pc::machine {

namespace {

// Windows' own status of a console program ended by Ctrl-C or Ctrl-Break;
// a console that closes ends its programs with it too.
constexpr UINT status_control_c_exit = 0xC000013A;
constexpr DWORD cancel_period_ms = 10;
// How long the handler waits for the run to take the event in, and then
// for the devices to be given back, before it lets Windows go on.
constexpr DWORD notice_limit_ms = 5000;
constexpr DWORD give_back_limit_ms = 10000;
// What may still be written at the exit (standard output, the console,
// stderr) has this long; then the process ends.
constexpr DWORD exit_write_bound_ms = 250;
constexpr std::int64_t ns_per_ms = 1'000'000;

std::atomic<int> recorded{0};         // the first event's signal number, until taken in
std::atomic<bool> taken_in{false};    // the run has it now
std::atomic<bool> exit_bound{false};  // the devices are back: the process is ending
HANDLE the_break_event = nullptr;
HANDLE main_thread = nullptr;
std::int64_t exit_deadline_ns = INT64_MAX;

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // the console closed, logoff, shutdown
      return SIGTERM;
  }
}

// Cancels the main thread's blocking read or write every few ms while
// `keep_on` holds, for at most `limit_ms`. True when `keep_on` ended it.
template <typename Condition>
bool cancel_main_thread_io_while(Condition keep_on, DWORD limit_ms) {
  for (DWORD waited = 0; waited < limit_ms; waited += cancel_period_ms) {
    if (!keep_on()) return true;
    if (main_thread != nullptr) CancelSynchronousIo(main_thread);
    Sleep(cancel_period_ms);
  }
  return !keep_on();
}

BOOL WINAPI on_console_event(DWORD event) {
  int expected = 0;
  recorded.compare_exchange_strong(expected, signal_of(event));
  SetEvent(the_break_event);
  if (!cancel_main_thread_io_while([] { return !taken_in.load(); }, notice_limit_ms)) return TRUE;
  // The run has it: the devices are given back first (no I/O of theirs is
  // cancelled), then the last writes get their bound.
  for (DWORD waited = 0; !exit_bound.load(); waited += cancel_period_ms) {
    if (waited >= give_back_limit_ms) return TRUE;  // a handler let the run go on
    Sleep(cancel_period_ms);
  }
  cancel_main_thread_io_while([] { return true; }, exit_write_bound_ms);
  ExitProcess(status_control_c_exit);
}

void take_in_recorded_event() {
  int signal_number = recorded.exchange(0);
  if (signal_number == 0) return;
  ResetEvent(the_break_event);
  make_signal_pending(signal_number);
  taken_in = true;
}

// A crash (an access violation, an abort's exception...) gives the ports'
// settings found back before the process ends with the exception's status:
// the system would only close the devices, as the run left them.
LONG WINAPI on_crash(EXCEPTION_POINTERS* /*exception*/) {
  give_lines_back_at_crash();
  host().crashing();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

HANDLE break_event() {
  if (the_break_event == nullptr) the_break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return the_break_event;
}

std::int64_t monotonic_ns() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::int64_t ticks = now.QuadPart;
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

void install_signal_handlers() {
  break_event();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  SetUnhandledExceptionFilter(on_crash);
}

void open_signal_window() {}
void close_signal_window() {}

void let_in_kernel_signals() {
  take_in_recorded_event();
}

void let_in_waiting_signals() {
  take_in_recorded_event();
}

void note_signals_let_in() {}

void notice_continue_signal() {}

void end_process_by_signal(int /*signal_number*/) {
  ExitProcess(status_control_c_exit);
}

void bound_waits_for_exit() {
  if (exit_deadline_ns == INT64_MAX)
    exit_deadline_ns = monotonic_ns() + exit_write_bound_ms * ns_per_ms;
  exit_bound = true;
}

void forget_exit_bound() {
  exit_deadline_ns = INT64_MAX;
  exit_bound = false;
  taken_in = false;
}

bool wait_for_object(HANDLE handle, std::int64_t deadline_ns) {
  while (true) {
    take_in_recorded_event();
    notice_break_signal();
    std::int64_t deadline = std::min(deadline_ns, exit_deadline_ns);
    DWORD timeout_ms = INFINITE;
    if (deadline != INT64_MAX) {
      std::int64_t left = deadline - monotonic_ns();
      timeout_ms = left <= 0 ? 0 : static_cast<DWORD>((left + ns_per_ms - 1) / ns_per_ms);
    }
    HANDLE handles[2] = {handle, break_event()};
    DWORD woke = WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke == WAIT_OBJECT_0 + 1) continue;
    if (woke == WAIT_TIMEOUT && timeout_ms != INFINITE) return false;
    if (woke == WAIT_FAILED) return true;  // the caller's read or write reports it
  }
}

}  // namespace pc::machine

namespace pc::internal {

std::int64_t wait_deadline_ns(std::int64_t timeout_ns) {
  return timeout_ns < 0 ? INT64_MAX : machine::monotonic_ns() + timeout_ns;
}

}  // namespace pc::internal
