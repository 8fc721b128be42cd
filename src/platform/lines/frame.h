// Line settings and frame time derived from an 8250's divisor latch and LCR,
// shared by the UART model and the simulated line.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"
#include "platform/uart_registers.h"

namespace pc {

LineSettings settings_from_registers(std::uint16_t divisor, std::uint8_t lcr);

// Time of one character frame: 1 start bit, the data bits, the parity bit,
// the stop bits (1.5 for 5 data bits with two stop bits) at 115200 / divisor
// bit/s. A divisor of 0 counts as 65536, as the chip's counter does.
std::int64_t frame_ns(const LineSettings& settings);

// The time of one frame at the device behind a line backend: as frame_ns,
// except that a divisor of 0, which no device can take (it keeps the rate it
// had), counts as 9600 bit/s.
std::int64_t device_frame_ns(const LineSettings& settings);

bool same_settings(const LineSettings& a, const LineSettings& b);

}  // namespace pc
