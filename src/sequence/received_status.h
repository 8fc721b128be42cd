// How the sequence commands read the status word of a take from the
// receive buffer.
#pragma once

#include <cstdint>

#include "serial/receive.h"

// Bit 0 clear: a character was taken.
inline constexpr bool character_taken(std::uint16_t status_word) {
  return (status_word & status_nothing_taken) == 0;
}

// Bits 1 to 5: overflow, overrun, parity, framing, break. Bits 6 to 15
// (transmitter and modem status captured with an event) are no error.
inline constexpr bool has_receive_error(std::uint16_t status_word) {
  return (status_word & status_errors) != 0;
}
