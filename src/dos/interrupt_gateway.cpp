#include "dos/interrupt_gateway.h"

#include "platform/pc.h"

InterruptRegisters interrupt_registers;

void reset_dos_state() {
  interrupt_registers = InterruptRegisters{};
}

void call_interrupt(std::uint16_t number, std::uint16_t& ax, std::uint16_t& bx, std::uint16_t& cx,
                    std::uint16_t& dx) {
  pc::RegisterWords words{ax, bx, cx, dx};
  pc::software_interrupt(static_cast<std::uint8_t>(number & 0xFF), words);
  ax = words.ax;
  bx = words.bx;
  cx = words.cx;
  dx = words.dx;
}
