// Where the last XON (11h) or XOFF (13h) stands among the received bytes a
// line backend holds for the UART, found by looking at each byte once: a
// backend keeps its queue (oldest first) and tells the scan each time it
// takes the front byte out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/lines/line.h"

namespace pc {

inline constexpr std::uint8_t xon_char = 0x11;
inline constexpr std::uint8_t xoff_char = 0x13;

class FlowCharScan {
 public:
  // How many bytes of `queue`, from its front, lead up to and include the
  // last XON or XOFF in it, compared on `data_mask`; 0 when it holds none.
  std::size_t bytes_through_last(const std::deque<ReceivedByte>& queue, std::uint8_t data_mask);
  // The backend took the front byte of its queue.
  void took_front() { ++taken_; }
  // The backend emptied its queue.
  void queue_cleared() { *this = FlowCharScan{}; }

 private:
  // Counts from the first byte ever queued: the queue's front is `taken_`.
  std::uint64_t taken_ = 0;
  std::uint64_t scanned_ = 0;  // bytes looked at
  std::uint64_t through_ = 0;  // one past the last XON or XOFF found
  std::uint8_t mask_ = 0xFF;   // the data bits the bytes were looked at with
};

}  // namespace pc
