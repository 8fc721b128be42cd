// The emulated PC's pieces as the platform layer's own files reach them:
// CPU (interrupt flag, vectors, delivery), PIC, the two UARTs with their
// COM devices, resting, signals and the test mode. Not for ROVATEL's code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/lines/line.h"
#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/pc.h"

namespace pc::machine {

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
int pending_signal();
void clear_signals();
void default_break_handler();

// --- machine.cpp ---
Pic& pic();
Uart& uart(int com);
bool test_mode();
// Power-on state of PIC, UARTs and COM wiring (devices forgotten, not
// detached); test_mode selects the virtual clock and simulated lines.
void reset_devices(bool test_mode);
// Test mode: the simulated line COMn attaches to at its first touch.
void set_test_line(int com, LineBackend* line);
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
// Test mode: signals scheduled at virtual times.
void schedule_signal(std::int64_t time_ns, int signal_number);
void reset_status_reads();

// --- services.cpp ---
// Forgets the previous DOS time reading (a fresh machine).
void reset_clock_reading();

// --- the network factory goes beside the tty here ---
std::unique_ptr<LineBackend> open_line_for(int com, const std::string& value, std::string& reason);

}  // namespace pc::machine
