// The output side of a tty: one byte at a time into the driver, the output
// queue as the test of "gone", and the bytes already written let out at
// detach within a bound.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"
#include "platform/lines/tty_device.h"

namespace pc::internal {

class TtyOutput {
 public:
  TtyOutput(TtyDevice& device, LineFailure& failure) : device_(device), failure_(failure) {}

  void transmit(std::uint8_t byte);
  // True once the driver has taken every byte (its output queue is empty).
  bool drained();
  // Waits for the bytes already written to leave, for no longer than their
  // frame times (`frame_ns` each) plus a margin; output still held then
  // (flow control on the device's side) is discarded, so that neither this
  // wait nor the close can hang.
  void let_out(std::int64_t frame_ns);

 private:
  bool retry_held_byte();

  TtyDevice& device_;
  LineFailure& failure_;
  bool held_byte_ = false;  // a byte the driver would not take yet (EAGAIN)
  std::uint8_t held_value_ = 0;
};

}  // namespace pc::internal
