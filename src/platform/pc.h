// The PC as ROVATEL's code sees it: I/O ports of the 8250 UARTs and the 8259
// interrupt controller, the processor's interrupt flag and vector table, the
// resting instruction, and software interrupts with four register words
// (BIOS 10h and 14h, DOS 21h). Everything behind these calls is the emulated
// machine of the platform layer; none of it is visible from here.
//
// Every call is a platform-call boundary: pending hardware interrupts are
// delivered (when the interrupt flag is set) and a pending Ctrl-C, SIGTERM or
// SIGHUP is noticed and runs the interrupt 23h vector, as DOS notices
// Ctrl-Break inside its own functions.
//
// Of the platform layer ROVATEL's code includes this header and
// dos_services.h (the DOS services that take addresses), and besides those
// only program.h (the program's start and end), status_line.h (the live
// status line on the terminal), run_steps.h (the one hook through which
// it reports its own steps, for the run trace and the held-line display) and
// uart_registers.h (the 8250's register and bit names). The rooms below,
// machine/, lines/, host/ and testing/ (which only tests link), are the platform's own;
// scripts/check_layout.sh states and checks these arrows, README.md draws the map.
#pragma once

#include <cstdint>

namespace pc {

// An interrupt handler: a plain function, entered with interrupts disabled.
// Returning from it is the return from interrupt.
using InterruptHandler = void (*)();

// The processor's interrupt flag. enable_interrupts delivers at once what the
// interrupt controller has pending.
void disable_interrupts();
void enable_interrupts();

// I/O port access (8250 at 3F8h-3FFh and 2F8h-2FFh, 8259 at 20h and 21h).
// The first access to a UART's ports attaches its COM device.
std::uint8_t in_byte(std::uint16_t port);
void out_byte(std::uint16_t port, std::uint8_t value);

// Rests the processor like HLT: blocks until line input, a modem change, the
// end of the current byte's frame or a few milliseconds, then delivers
// interrupts. Busy loops that only read memory call this on every pass.
void rest();

// The machine's timer, as a program reads a free-running timer chip: the
// one clock of the machine (DOS's time of day and every frame time come
// from it) in microseconds, wrapping at 2^32 (about 71 minutes). The
// difference of two readings, taken as unsigned, is exact while they are
// less than about 35 minutes apart.
std::uint32_t timer_us();

// Rests as rest() does, but no longer than until timer_us() reaches
// `time_us` (at most about 35 minutes ahead; a time already passed only
// delivers interrupts). It may end earlier, on line input or the end of a
// frame: a wait for a time calls it until the timer has got there.
void rest_until_timer(std::uint32_t time_us);

// The interrupt vector table, as DOS functions 35h and 25h reach it.
InterruptHandler get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, InterruptHandler handler);

// The four register words of a software interrupt.
struct RegisterWords {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
};

// The halves of a register word: AL and AH of AX, and so on.
inline constexpr std::uint8_t low_byte(std::uint16_t word) {
  return static_cast<std::uint8_t>(word & 0xFF);
}
inline constexpr std::uint8_t high_byte(std::uint16_t word) {
  return static_cast<std::uint8_t>(word >> 8);
}
inline constexpr std::uint16_t word_of(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

// Issues software interrupt `number` with the four words going in and coming
// back. Served: 10h (AH 0Fh video mode, 0Eh teletype to the terminal), 14h
// (AH 00h initialise port, 02h receive character), 21h (AH 08h key without
// echo, 2Ch get time, 4Ch end process). Any other service leaves the words as
// they are.
void software_interrupt(std::uint8_t number, RegisterWords& words);

// The 8259 interrupt controller's two ports and its end-of-interrupt command.
inline constexpr std::uint16_t pic_command_port = 0x20;
inline constexpr std::uint16_t pic_mask_port = 0x21;
inline constexpr std::uint8_t pic_eoi = 0x20;  // non-specific end of interrupt

// Interrupt vector numbers used by ROVATEL.
inline constexpr std::uint8_t vector_irq3 = 0x0B;  // COM2
inline constexpr std::uint8_t vector_irq4 = 0x0C;  // COM1
inline constexpr std::uint8_t vector_ctrl_break = 0x23;

}  // namespace pc
