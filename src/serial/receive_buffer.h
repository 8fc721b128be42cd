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

// `pending`: what awaits report. A captured line or modem event and an
// overflow are separate bits, so that an event captured after an overflow
// does not hide the bytes that the overflow threw away.
inline constexpr std::uint8_t pending_nothing = 0;
inline constexpr std::uint8_t pending_event = 1;
inline constexpr std::uint8_t pending_overflow = 2;

struct ReceiveBuffer {
  std::uint8_t bytes[receive_buffer_size];
};

// `fill_index`: the offset of the next free byte, low byte first.
inline std::uint16_t fill_index(const ReceiveBuffer& buffer) {
  return static_cast<std::uint16_t>(buffer.bytes[offset_fill_index] |
                                    (buffer.bytes[offset_fill_index + 1] << 8));
}

inline void set_fill_index(ReceiveBuffer& buffer, std::uint16_t index) {
  buffer.bytes[offset_fill_index] = static_cast<std::uint8_t>(index & 0xFF);
  buffer.bytes[offset_fill_index + 1] = static_cast<std::uint8_t>(index >> 8);
}

// Sets the header to an empty buffer with nothing to report.
inline void clear_receive_header(ReceiveBuffer& buffer) {
  buffer.bytes[offset_pending] = pending_nothing;
  buffer.bytes[offset_line_status] = 0;
  buffer.bytes[offset_modem_status] = 0;
  set_fill_index(buffer, receive_data_offset);
}
