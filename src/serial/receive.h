// The receive interrupt of the open port and the foreground's take from the
// receive buffer.
#pragma once

#include <cstdint>

// The status word of a take.
inline constexpr std::uint16_t status_nothing_taken = 0x0001;
inline constexpr std::uint16_t status_overflow = 0x0002;
inline constexpr std::uint16_t status_overrun = 0x0004;
inline constexpr std::uint16_t status_parity = 0x0008;
inline constexpr std::uint16_t status_framing = 0x0010;
inline constexpr std::uint16_t status_break = 0x0020;
inline constexpr std::uint16_t status_transmitter_empty = 0x0040;
inline constexpr std::uint16_t status_shift_empty = 0x0080;
// The communication errors among them.
inline constexpr std::uint16_t status_errors = 0x003E;
// The captured modem status register, in the high byte.
inline constexpr int status_modem_shift = 8;

// The handler on the port's vector while it is open: serves the one source
// that the identification register names, then sends the end of interrupt.
void receive_interrupt();

// Takes the oldest received byte (`character` 0 and bit 0 of `status_word`
// when there is none) and reports, once, an overflow or the first line or
// modem event captured since the last take.
void take_received(std::uint16_t& character, std::uint16_t& status_word);
