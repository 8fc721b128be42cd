// The emulated PC's board: I/O ports, the COM devices behind the UARTs
// (attached at the first touch), resting, signals, the start of a run.
#include "platform/machine/machine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/rest_wait.h"
#include "platform/machine/signals.h"
#include "platform/pc.h"
#include "platform/program.h"

namespace pc::machine {

namespace {

// The last read of LSR or MSR through a port, for the resting rule: a read
// that would repeat it with nothing changed rests first.
struct StatusRead {
  bool valid = false;
  std::uint8_t value = 0;
  UartRegisters state;
};

struct ComPort {
  Uart uart;
  bool attached = false;
  std::string path;
  std::unique_ptr<LineBackend> owned;
  LineBackend* line = nullptr;
  std::string hold;  // what the line said holds its output, "" for nothing
  StatusRead last_lsr;
  StatusRead last_msr;
};

struct ScheduledSignal {
  std::int64_t time_ns = 0;
  int signal_number = 0;
};

Pic the_pic;
std::array<ComPort, com_count> ports;
int com_of_line_remarks = 0;  // the COM device whose line is opened or polled now
LineLookup line_lookup = nullptr;
ProcessEnd process_end = nullptr;
HostSide host_side;
// Who hears the lines' events: the run trace and the run display, each once.
constexpr std::size_t max_line_observers = 4;
std::array<LineObserver, max_line_observers> line_observers{};
std::size_t line_observer_count = 0;
bool detaching = false;
std::vector<ScheduledSignal> scheduled_signals;

// The one observer every UART is attached with: each event goes to every
// observer of the lines, in the order they came.
void tell_line_observers(const LineEvent& event) {
  for (std::size_t i = 0; i < line_observer_count; ++i) line_observers[i](event);
}

ComPort& port(int com) {
  return ports[static_cast<std::size_t>(com - 1)];
}

// A variable that is set but empty is a script's mistake (a name that did
// not expand), not a wish for the default device: the run ends, nothing
// opened.
[[noreturn]] void refuse_empty_device_variable(int com, const std::string& name) {
  host().error_line("rovatel: COM" + std::to_string(com) + ": " + name + " is set but empty");
  end_process(status_device_unusable);
}

std::string device_for(int com) {
  std::string name = "ROVATEL_COM" + std::to_string(com);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return default_device_name(com);
  if (*value == '\0') refuse_empty_device_variable(com, name);
  return value;
}

void take_due_signals(std::int64_t now_ns) {
  for (auto it = scheduled_signals.begin(); it != scheduled_signals.end();) {
    if (it->time_ns <= now_ns) {
      make_signal_pending(it->signal_number);
      it = scheduled_signals.erase(it);
    } else {
      ++it;
    }
  }
}

// A hold the line sees itself (a device server that stops the output) is
// shown and traced as the holds of ROVATEL's flow control are.
void follow_line_hold(ComPort& p) {
  std::string_view hold = p.line->hold();
  if (hold == p.hold) return;
  if (!p.hold.empty()) tell_line_observers({.kind = LineEventKind::hold});
  p.hold = hold;
  if (!p.hold.empty()) tell_line_observers({.kind = LineEventKind::hold, .text = p.hold});
}

void end_on_lost_device() {
  for (int com = 1; com <= com_count; ++com) {
    ComPort& p = port(com);
    if (p.attached && p.line->failure().failed) {
      device_unusable(com, p.path, p.line->failure().reason);
    }
  }
}

// A byte whose frame time is over but which the line still holds is looked
// at again soon (a quarter frame); once it is a frame overdue (output held
// by the device's flow control, a server that takes no data), at the held
// byte's period.
std::int64_t drain_retry_ns(const Uart& uart, std::int64_t overdue_ns) {
  std::int64_t frame = frame_ns(uart.settings());
  if (overdue_ns >= frame) return held_byte_look_ns;
  return std::max(frame / 4, drain_retry_min_ns);
}

void earliest(std::int64_t& best, std::int64_t candidate) {
  if (candidate >= 0 && (best < 0 || candidate < best)) best = candidate;
}

// Input on a line ends a rest unless the UART would leave it waiting: RBR
// is busy, or the line holds a backlog whose next byte is due at a later
// frame (the rest ends then, at the receiver's event). Either would end the
// rest at once on input that is already there.
bool line_input_ends_rest(const Uart& uart, std::int64_t now_ns) {
  return (uart.registers().lsr & lsr_data_ready) == 0 && uart.receiver_event_ns(now_ns) <= now_ns;
}

// After a port access: an interrupt that the access raised (IER, MCR's
// OUT2, the PIC's mask) is taken at once, as the CPU takes it after the
// OUT; the devices are not serviced again, the access's own boundary did.
void deliver_raised_interrupts() {
  if (interrupt_flag() && pic().pending_request() >= 0) deliver_hardware_interrupts();
}

// One wait until `target_ns` (INT64_MAX: none) with the break signals let
// through; lines found readable are told so, and only they look for input
// at the boundary that follows.
void rest_on_real_clock(std::int64_t target_ns) {
  host().write_output();
  // The trace's write takes its time out of this wait, not the line's.
  host().write_trace_if_due();
  std::int64_t now_ns = clock::now_ns();
  std::int64_t wait_ns =
      target_ns == INT64_MAX ? INT64_MAX : std::max<std::int64_t>(target_ns - now_ns, 0);
  std::array<WaitedLine, com_count> lines{};
  for (int com = 1; com <= com_count; ++com) {
    ComPort& p = port(com);
    if (!p.attached) continue;
    lines[static_cast<std::size_t>(com - 1)] =
        WaitedLine{p.line, line_input_ends_rest(p.uart, now_ns)};
  }
  wait_for_lines(lines, wait_ns);
  note_signals_let_in();  // pending break signals came in just now
}

// A rest that a repeated MSR read makes (a wait for CTS and DSR): the
// lines' modem inputs are looked at at their fast period meanwhile.
bool watching_modem_lines = false;

std::uint8_t read_status(ComPort& p, std::uint8_t offset) {
  StatusRead& last = offset == reg_lsr ? p.last_lsr : p.last_msr;
  if (last.valid && !in_handler() && p.uart.peek(offset) == last.value &&
      p.uart.registers() == last.state) {
    watching_modem_lines = offset == reg_msr;
    rest_until(INT64_MAX);
    watching_modem_lines = false;
  }
  std::uint8_t value = p.uart.read(offset);
  last = StatusRead{true, value, p.uart.registers()};
  return value;
}

// A line's remark while it is being opened or polled, on stderr under its
// COM name.
void show_line_notice(const std::string& text) {
  std::string head = "rovatel: ";
  if (com_of_line_remarks != 0) {
    head +=
        "COM" + std::to_string(com_of_line_remarks) + " (" + port(com_of_line_remarks).path + "): ";
  }
  host().error_line(head + text);
}

}  // namespace

void serve_host_with(const HostSide& host) {
  host_side = host;
}
const HostSide& host() {
  return host_side;
}

void observe_lines_with(LineObserver observer) {
  auto end = line_observers.begin() + static_cast<std::ptrdiff_t>(line_observer_count);
  if (std::find(line_observers.begin(), end, observer) != end) return;
  if (line_observer_count == max_line_observers) return;
  line_observers[line_observer_count++] = observer;
}

void start_clock() {
  reset_devices();
  reset_cpu();
  reset_status_reads();
  clock::use_real();
}

void start_real_run() {
  start_rest_waits();
  install_signal_handlers();
  tell_line_notices_to(show_line_notice);
}

Pic& pic() {
  return the_pic;
}
Uart& uart(int com) {
  return port(com).uart;
}

void reset_devices() {
  line_lookup = nullptr;
  process_end = nullptr;
  detaching = false;
  the_pic.reset();
  forget_rest_wait_set();
  watching_modem_lines = false;
  for (ComPort& p : ports) {
    p.owned.reset();
    p = ComPort{};
  }
  port(1).uart.reset(&the_pic, irq_com1);
  port(2).uart.reset(&the_pic, irq_com2);
  scheduled_signals.clear();
  note_signals_let_in();
}

void look_up_lines_with(LineLookup lookup) {
  line_lookup = lookup;
}

void end_processes_with(ProcessEnd end) {
  process_end = end;
}

void end_by_stand_in(int status, int signal_number) {
  if (process_end != nullptr) process_end(status, signal_number);
}

void reset_status_reads() {
  for (ComPort& p : ports) {
    p.last_lsr = StatusRead{};
    p.last_msr = StatusRead{};
  }
}

int com_of_port(std::uint16_t io_port) {
  if (io_port >= com1_base && io_port < com1_base + uart_port_count) return 1;
  if (io_port >= com2_base && io_port < com2_base + uart_port_count) return 2;
  return 0;
}

void ensure_attached(int com) {
  ComPort& p = port(com);
  if (p.attached) return;
  host().line_opening();
  std::string reason;
  if (line_lookup != nullptr) {
    p.line = line_lookup(com, p.path, reason);
    if (p.line == nullptr) device_unusable(com, p.path, reason);
  } else {
    p.path = device_for(com);
    com_of_line_remarks = com;
    p.owned = open_line(p.path, reason);
    com_of_line_remarks = 0;
    if (!p.owned) device_unusable(com, p.path, reason);
    p.line = p.owned.get();
  }
  p.attached = true;
  tell_line_observers({.kind = LineEventKind::opened, .com = com, .text = p.path});
  watch_line(com, *p.line);
  p.uart.attach(p.line, tell_line_observers);
  p.uart.poll(clock::now_ns());
}

void service_devices() {
  if (clock::is_virtual()) {
    take_due_signals(clock::now_ns());
  } else {
    let_in_kernel_signals();
  }
  std::int64_t now = clock::now_ns();
  for (int com = 1; com <= com_count; ++com) {
    ComPort& p = port(com);
    if (!p.attached) continue;
    com_of_line_remarks = com;
    p.uart.poll(now);
    com_of_line_remarks = 0;
    follow_line_hold(p);
  }
  if (!in_handler() && !detaching) end_on_lost_device();
}

void put_line_modes_back() {
  if (detaching) return;
  for (ComPort& p : ports) {
    if (p.attached) p.line->put_modes_back();
  }
}

std::int64_t next_event_ns() {
  return next_event_ns(clock::now_ns());
}

std::int64_t next_event_ns(std::int64_t now) {
  std::int64_t best = -1;
  for (ComPort& p : ports) {
    if (!p.attached) continue;
    std::int64_t frame_end = p.uart.transmitter_event_ns();
    if (frame_end > now) {
      earliest(best, frame_end);
    } else if (frame_end >= 0) {
      earliest(best, now + drain_retry_ns(p.uart, now - frame_end));
    }
    earliest(best, p.uart.receiver_event_ns(now));  // now: a byte is due at once
    std::int64_t line_event = p.line->next_event_ns();
    if (line_event > now) earliest(best, line_event);
    if (!clock::is_virtual()) {
      std::int64_t look = p.line->next_look_ns(watching_modem_lines);
      if (look >= 0) earliest(best, std::max(clock::of_monotonic_ns(look), now));
    }
  }
  for (const ScheduledSignal& s : scheduled_signals) {
    if (s.time_ns > now) earliest(best, s.time_ns);
  }
  return best;
}

// The rest sleeps until its earliest real deadline: the caller's, the
// machine's next event (a frame's end, a byte due from a backlog, a held
// byte's next look, a line's own next look), a redraw of the host's that is
// due; otherwise only input, a signal or a line's descriptor wakes it.
void rest_until(std::int64_t deadline_ns) {
  std::int64_t now = clock::now_ns();
  std::int64_t target = deadline_ns;
  std::int64_t event = next_event_ns(now);
  if (event >= 0 && event < target) target = event;
  // The host's work is done by a rest on the real clock; on the virtual
  // clock only a time ahead moves it.
  std::int64_t host_due = host().next_due_ns();
  if (!clock::is_virtual() || host_due > now) target = std::min(target, host_due);
  if (!clock::is_virtual() && longest_rest_ns() != INT64_MAX) {
    target = std::min(target, now + longest_rest_ns());
  }
  // As HLT does, a rest ends at once on an interrupt the CPU would take
  // (a run of received bytes longer than one boundary delivers).
  bool interrupt_waiting = interrupt_flag() && pic().pending_request() >= 0;
  if (clock::is_virtual()) {
    // Nothing ahead at all: the clock moves by a long step, so that a wait
    // that forgot its deadline shows as a late one.
    if (!interrupt_waiting && target > now) {
      clock::set_virtual_ns(target == INT64_MAX ? now + virtual_idle_step_ns : target);
    }
  } else if (!interrupt_waiting) {
    // A deadline already passed (the host's work due) still writes that
    // work out and looks at the lines, without waiting.
    rest_on_real_clock(target);
  }
  host().after_rest();
  internal::call_boundary();
}

void schedule_signal(std::int64_t time_ns, int signal_number) {
  scheduled_signals.push_back(ScheduledSignal{time_ns, signal_number});
}

}  // namespace pc::machine

namespace pc::internal {

void call_boundary() {
  machine::service_devices();
  machine::notice_continue_signal();
  machine::deliver_hardware_interrupts();
  machine::notice_break_signal();
}

void detach_all_devices() {
  machine::detaching = true;
  for (int com = 1; com <= machine::com_count; ++com) {
    machine::ComPort& p = machine::port(com);
    if (!p.attached) continue;
    p.attached = false;
    machine::unwatch_line(com, *p.line);
    p.uart.detach();
    p.line->detach();
    p.owned.reset();
    p.line = nullptr;
  }
  machine::detaching = false;
  // Every way out gives the devices back here: what the trace holds so far
  // is on disk before the process ends, whatever ends it.
  machine::host().devices_given_back();
}

}  // namespace pc::internal

namespace pc {

std::uint8_t in_byte(std::uint16_t io_port) {
  internal::call_boundary();
  std::uint8_t value = 0xFF;  // nothing answers: the bus floats high
  if (io_port == pic_command_port || io_port == pic_mask_port) {
    value = machine::pic().read(io_port);
  } else if (int com = machine::com_of_port(io_port); com != 0) {
    machine::ensure_attached(com);
    machine::ComPort& p = machine::port(com);
    auto offset = static_cast<std::uint8_t>(io_port & (uart_port_count - 1));
    value = offset == reg_lsr || offset == reg_msr ? machine::read_status(p, offset)
                                                   : p.uart.read(offset);
  }
  machine::deliver_raised_interrupts();
  return value;
}

void out_byte(std::uint16_t io_port, std::uint8_t value) {
  internal::call_boundary();
  if (io_port == pic_command_port || io_port == pic_mask_port) {
    machine::pic().write(io_port, value);
  } else if (int com = machine::com_of_port(io_port); com != 0) {
    machine::ensure_attached(com);
    machine::uart(com).write(static_cast<std::uint8_t>(io_port & (uart_port_count - 1)), value);
  }
  machine::deliver_raised_interrupts();
}

void rest() {
  internal::call_boundary();
  machine::rest_until(INT64_MAX);
}

std::uint32_t timer_us() {
  internal::call_boundary();
  return static_cast<std::uint32_t>(clock::now_ns() / 1000);
}

void rest_until_timer(std::uint32_t time_us) {
  internal::call_boundary();
  std::int64_t now_ns = clock::now_ns();
  auto ahead_us = static_cast<std::int32_t>(time_us - static_cast<std::uint32_t>(now_ns / 1000));
  if (ahead_us <= 0) return;
  // The timer's microsecond ends at the next multiple of 1000 ns.
  machine::rest_until((now_ns / 1000 + ahead_us) * 1000);
}

}  // namespace pc
