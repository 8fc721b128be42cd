// The 8259 interrupt controller of the PC: mask register (21h), command port
// (20h) with the non-specific EOI, request lines, an in-service bit per
// level, fixed priority (IRQ 0 highest).
//
// The request register follows the level of each IRQ line: a UART whose
// interrupt output stays raised after an EOI (a second source still pending)
// is presented again, so a handler that serves one source per entry loses
// nothing.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pc {

inline constexpr std::uint8_t pic_vector_base = 0x08;  // IRQ n -> vector 08h + n
inline constexpr int irq_com2 = 3;
inline constexpr int irq_com1 = 4;

class Pic {
 public:
  void reset();
  void set_line(int irq, bool raised);
  // The IRQ to present to the processor, or -1: the lowest-numbered raised,
  // unmasked line with no level of equal or higher priority in service.
  int pending_request() const;
  void acknowledge(int irq);

  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value);

 private:
  void end_of_interrupt();

  std::uint8_t mask_ = 0xFF;
  std::uint8_t lines_ = 0;
  std::uint8_t in_service_ = 0;
  bool read_in_service_ = false;
};

}  // namespace pc
