// Line settings and frame time derived from an 8250's divisor latch and LCR,
// shared by the UART model and the simulated line.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"

namespace pc {

inline constexpr std::uint32_t uart_clock_bps = 115200;  // rate at divisor 1

// LCR bits that shape a frame.
inline constexpr std::uint8_t lcr_word_length_mask = 0x03;  // 00 = 5 bits ... 11 = 8 bits
inline constexpr std::uint8_t lcr_two_stop_bits = 0x04;
inline constexpr std::uint8_t lcr_parity_enable = 0x08;
inline constexpr std::uint8_t lcr_even_parity = 0x10;
inline constexpr std::uint8_t lcr_stick_parity = 0x20;
inline constexpr std::uint8_t lcr_frame_bits = 0x3F;  // word length, stop bits, parity
inline constexpr std::uint8_t lcr_break = 0x40;
inline constexpr std::uint8_t lcr_dlab = 0x80;

LineSettings settings_from_registers(std::uint16_t divisor, std::uint8_t lcr);

// Time of one character frame: 1 start bit, the data bits, the parity bit,
// the stop bits (1.5 for 5 data bits with two stop bits) at 115200 / divisor
// bit/s. A divisor of 0 counts as 65536, as the chip's counter does.
std::int64_t frame_ns(const LineSettings& settings);

bool same_settings(const LineSettings& a, const LineSettings& b);

}  // namespace pc
