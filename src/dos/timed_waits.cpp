/*
 * Measures time by polling the DOS clock through the shared interrupt_registers record, so each
 * reading overwrites what a caller left there.
 */
#include "dos/timed_waits.h"

#include "dos/interrupt_gateway.h"

namespace {

constexpr std::uint16_t dos_get_time = 0x2C00;
constexpr std::uint16_t wait_cap_hundredths = 65000;

std::uint16_t low_byte(std::uint16_t word) {
  return word & 0xFF;
}
std::uint16_t high_byte(std::uint16_t word) {
  return word >> 8;
}

void read_dos_time() {
  interrupt_registers.ax = dos_get_time;
  call_interrupt(interrupt_dos);
}

std::uint16_t read_hundredths() {
  read_dos_time();
  return low_byte(interrupt_registers.dx);
}

}  // namespace

void wait_tenths(std::uint16_t n) {
  std::uint16_t last_reading = read_hundredths();
  std::uint16_t wrap_count = 0;
  std::uint32_t end_point = 10u * n + last_reading;
  // Holds long waits down: n = 7000 ends once the count reaches 65000 hundredths, not 70000.
  if (end_point > wait_cap_hundredths) end_point = wait_cap_hundredths;
  while (static_cast<std::uint32_t>(100u * wrap_count + last_reading) < end_point) {
    std::uint16_t reading = read_hundredths();
    // A smaller reading means a new second: starting at 95 with n = 1, the end point 105 is
    // reached at one wrap and reading 5.
    if (reading < last_reading) ++wrap_count;
    last_reading = reading;
  }
}

std::uint16_t clock_seconds() {
  read_dos_time();
  return static_cast<std::uint16_t>(low_byte(interrupt_registers.cx) * 60 +
                                    high_byte(interrupt_registers.dx));
}
