#include "serial/line_parameters.h"

#include <iterator>

#include "config/config_block.h"
#include "dos/interrupt_gateway.h"

namespace {

// The rate number is the first two characters of `baud` read as two digits;
// each range ends at one rate text's number.
struct RateRange {
  std::uint8_t rate_number_at_most;
  std::uint8_t rate_bits;  // bits 7-5 of the parameter byte
  std::uint32_t rate_bps;
};

inline constexpr RateRange rate_ranges[] = {
    {11, 0x00, 110}, {12, 0x80, 1200}, {15, 0x20, 150}, {24, 0xA0, 2400},
    {30, 0x40, 300}, {48, 0xC0, 4800}, {60, 0x60, 600}, {96, 0xE0, 9600},
};

// Ten times the code of "0" plus the code of "0".
inline constexpr int two_zero_digits = 528;

// The initialise function's status: holding and shift register empty and
// nothing received or in error. Bit 7 (time-out) does not count.
inline constexpr std::uint16_t quiet_line_status = 0x6000;
inline constexpr std::uint16_t line_status_without_timeout = 0x7F00;

// The drain takes at most about a second of bytes at the rate (a frame is
// nine to twelve bit times, ten for the usual 8N1). Input still arriving
// after that comes from a device that talks on its own and would otherwise
// keep the run from ever starting; what it sends later reaches the receive
// buffer once the port is open. A port whose status never settles (no UART
// behind the BIOS port number) ends the drain the same way.
inline constexpr std::uint32_t bits_per_frame_at_least = 10;
inline constexpr std::uint16_t drain_calls_at_least = 16;

std::uint8_t rate_number() {
  int number = config_block.baud[0] * 10 + config_block.baud[1] - two_zero_digits;
  return static_cast<std::uint8_t>(number & 0xFF);
}

// The first range that the rate number does not exceed. A number above all
// of them (only a block altered by other means gives one) takes the last,
// the highest rate, rather than whatever AL held before.
const RateRange& rate_range() {
  std::uint8_t number = rate_number();
  for (const RateRange& range : rate_ranges) {
    if (number <= range.rate_number_at_most) return range;
  }
  return rate_ranges[std::size(rate_ranges) - 1];
}

std::uint8_t frame_bits() {
  std::uint8_t bits = 0;
  if (config_block.parity == 'O') bits |= parameter_parity_odd;
  if (config_block.parity == 'E') bits |= parameter_parity_even;
  if (config_block.data_bits == '7') bits |= parameter_seven_bits;
  if (config_block.data_bits == '8') bits |= parameter_eight_bits;
  if (config_block.stop_bits == '2') bits |= parameter_two_stop_bits;
  return bits;
}

std::uint16_t bios_port_number() {
  return static_cast<std::uint16_t>(config_block.port - '1');
}

bool line_quiet() {
  return (interrupt_registers.ax & line_status_without_timeout) == quiet_line_status;
}

void issue_serial_bios(std::uint16_t ax) {
  interrupt_registers.ax = ax;
  interrupt_registers.dx = bios_port_number();
  call_interrupt(interrupt_serial_bios);
}

// The most receive calls that the drain of leftover input makes at a rate:
// about one second's worth of bytes.
std::uint16_t drain_call_limit(std::uint32_t rate_bps) {
  std::uint32_t calls = rate_bps / bits_per_frame_at_least;
  return static_cast<std::uint16_t>(calls < drain_calls_at_least ? drain_calls_at_least : calls);
}

}  // namespace

std::uint32_t frame_time_us() {
  std::uint32_t bits = 1 + (config_block.data_bits == '7' ? 7u : 8u) +
                       (config_block.parity == 'O' || config_block.parity == 'E' ? 1u : 0u) +
                       (config_block.stop_bits == '2' ? 2u : 1u);
  std::uint32_t rate = rate_range().rate_bps;
  return (bits * 1'000'000u + rate / 2) / rate;
}

void set_line_parameters() {
  const RateRange& range = rate_range();
  issue_serial_bios(serial_bios_initialise | range.rate_bits | frame_bits());
  std::uint16_t calls_left = drain_call_limit(range.rate_bps);
  while (!line_quiet() && calls_left > 0) {
    issue_serial_bios(serial_bios_receive);
    --calls_left;
  }
}
