#include "dos/dos_clock.h"

#include "dos/interrupt_gateway.h"
#include "platform/pc.h"

namespace {

constexpr std::uint16_t dos_get_time = 0x2C00;

}  // namespace

DosTime read_dos_time() {
  std::uint16_t ax = dos_get_time;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  call_interrupt(interrupt_dos, ax, bx, cx, dx);
  return {pc::high_byte(cx), pc::low_byte(cx), pc::high_byte(dx), pc::low_byte(dx)};
}

std::uint32_t time_of_day_cs() {
  DosTime time = read_dos_time();
  std::uint32_t minutes = time.hours * 60u + time.minutes;
  return (minutes * 60u + time.seconds) * hundredths_per_second + time.hundredths;
}
