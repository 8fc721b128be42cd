// The processor as ROVATEL's code sees it (cpu.cpp): the interrupt flag,
// the vector table, hardware interrupts delivered at platform-call
// boundaries, int 23h for a break signal noticed there.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pc::machine {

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

}  // namespace pc::machine
