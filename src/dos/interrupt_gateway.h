// src/dos, the lowest of ROVATEL's rooms: the DOS and BIOS calls, the clock;
// it sees only the platform's faces.
// (scripts/check_layout.sh holds the include rules, README.md the map.)
//
// The interrupt gateway: issues a BIOS or DOS service by its interrupt
// number with four register words going in and coming back.
#pragma once

#include <cstdint>

struct InterruptRegisters {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
};

// The program's one shared register record.
extern InterruptRegisters interrupt_registers;

// The dos room's one global, the register record, at its start value.
void reset_dos_state();

// Interrupt numbers issued through the gateway.
inline constexpr std::uint16_t interrupt_video_bios = 0x10;
inline constexpr std::uint16_t interrupt_serial_bios = 0x14;
inline constexpr std::uint16_t interrupt_dos = 0x21;

// Issues the interrupt in the low byte of `number`; the four words carry the
// registers in and out.
void call_interrupt(std::uint16_t number, std::uint16_t& ax, std::uint16_t& bx, std::uint16_t& cx,
                    std::uint16_t& dx);

// The shared record, for the callers that use it (nearly all of them).
inline void call_interrupt(std::uint16_t number) {
  call_interrupt(number, interrupt_registers.ax, interrupt_registers.bx, interrupt_registers.cx,
                 interrupt_registers.dx);
}
