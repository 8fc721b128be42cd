// The receive buffer shared by the receive interrupt and take_received: a
// five-byte header and a linear data area, at fixed byte offsets.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t receive_buffer_size = 4098;
inline constexpr std::uint16_t receive_buffer_capacity = 4096;
inline constexpr std::uint16_t receive_data_offset = 5;

// Header byte offsets.
inline constexpr std::uint16_t offset_pending = 0;
inline constexpr std::uint16_t offset_line_status = 1;
inline constexpr std::uint16_t offset_modem_status = 2;
inline constexpr std::uint16_t offset_fill_index = 3;  // 16 bits, low byte first

// `pending` values.
inline constexpr std::uint8_t pending_nothing = 0;
inline constexpr std::uint8_t pending_event = 1;
inline constexpr std::uint8_t pending_overflow = 2;

struct ReceiveBuffer {
  std::uint8_t bytes[receive_buffer_size];
};
