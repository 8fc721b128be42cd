// The processor as ROVATEL's code sees it: the interrupt flag, the vector
// table of plain functions, hardware interrupts delivered at platform-call
// boundaries, and int 23h for a signal noticed there.
#include "platform/machine/cpu.h"

#include <signal.h>

#include <array>

#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/pc.h"
#include "platform/program.h"

namespace pc::machine {

namespace {

// A handler that never clears its source meets this bound per boundary
// instead of hanging the machine.
constexpr int max_deliveries_per_boundary = 64;

bool flag = false;
std::array<InterruptHandler, 256> vectors{};
int handler_depth = 0;
volatile sig_atomic_t signal_waiting = 0;
int ending_signal = 0;

void default_irq_handler() {
  pic().write(pic_command_port, pic_eoi);
}

void ignore_interrupt() {}

struct HandlerScope {
  HandlerScope() {
    ++handler_depth;
    flag = false;
  }
  ~HandlerScope() { --handler_depth; }
};

}  // namespace

bool interrupt_flag() {
  return flag;
}
void set_interrupt_flag(bool on) {
  flag = on;
}

InterruptHandler vector(std::uint8_t number) {
  return vectors[number];
}
void set_vector(std::uint8_t number, InterruptHandler handler) {
  vectors[number] = handler;
}

void reset_cpu() {
  flag = false;
  handler_depth = 0;
  vectors.fill(ignore_interrupt);
  for (int irq = 0; irq < 8; ++irq) vectors[pic_vector_base + irq] = default_irq_handler;
  vectors[vector_ctrl_break] = default_break_handler;
  clear_signals();
}

bool in_handler() {
  return handler_depth > 0;
}

void deliver_hardware_interrupts() {
  for (int delivered = 0; delivered < max_deliveries_per_boundary && flag; ++delivered) {
    int irq = pic().pending_request();
    if (irq < 0) return;
    pic().acknowledge(irq);
    InterruptHandler handler = vectors[pic_vector_base + irq];
    {
      HandlerScope scope;
      (handler != nullptr ? handler : default_irq_handler)();
    }
    flag = true;  // the return from interrupt restores the flag
  }
}

void notice_break_signal() {
  if (signal_waiting == 0 || in_handler()) return;
  ending_signal = signal_waiting;
  signal_waiting = 0;
  bool was = flag;
  InterruptHandler handler = vectors[vector_ctrl_break];
  {
    HandlerScope scope;
    (handler != nullptr ? handler : default_break_handler)();
  }
  flag = was;
}

// The first of two signals is the one the run ends by: a later one does not
// replace it before it has been acted on.
void make_signal_pending(int signal_number) {
  if (signal_waiting == 0) signal_waiting = signal_number;
}
void clear_signals() {
  signal_waiting = 0;
  ending_signal = 0;
  forget_exit_bound();
}

// The platform's own Ctrl-C handler: gives everything back and ends the
// process by the signal that brought it here. What standard output, the
// terminal or stderr can't take within a short bound is dropped, so that a
// blocked reader can't hold the end up; a second signal meanwhile changes
// nothing.
void default_break_handler() {
  int signal_number = ending_signal != 0 ? ending_signal : SIGINT;
  internal::detach_all_devices();
  bound_waits_for_exit();  // from here: the writes, the port is back
  host().ending_by_signal(signal_number);
  end_by_stand_in(0, signal_number);
  end_process_by_signal(signal_number);
}

}  // namespace pc::machine

namespace pc {

void disable_interrupts() {
  internal::call_boundary();
  machine::set_interrupt_flag(false);
}

void enable_interrupts() {
  machine::set_interrupt_flag(true);
  internal::call_boundary();
}

InterruptHandler get_vector(std::uint8_t number) {
  internal::call_boundary();
  return machine::vector(number);
}

void set_vector(std::uint8_t number, InterruptHandler handler) {
  internal::call_boundary();
  machine::set_vector(number, handler);
}

}  // namespace pc
