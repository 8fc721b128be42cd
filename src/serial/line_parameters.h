// Sets the configured port's rate, parity, data bits and stop bits through
// the serial BIOS, then lets the port's leftover input run out.
#pragma once

#include <cstdint>

// Serial BIOS (interrupt 14h) functions, in AH.
inline constexpr std::uint16_t serial_bios_initialise = 0x0000;
inline constexpr std::uint16_t serial_bios_receive = 0x0200;

// The parameter byte of the initialise function, in AL.
inline constexpr std::uint8_t parameter_parity_odd = 0x08;
inline constexpr std::uint8_t parameter_parity_even = 0x18;
inline constexpr std::uint8_t parameter_two_stop_bits = 0x04;
inline constexpr std::uint8_t parameter_seven_bits = 0x02;
inline constexpr std::uint8_t parameter_eight_bits = 0x03;

// The time one character's frame takes on the line at the settings
// block's rate, parity, data and stop bits: a start bit, the data bits, the
// parity bit and the stop bits.
std::uint32_t frame_time_us();

// Reads the settings block and issues interrupt 14h through the shared
// register words.
void set_line_parameters();
