// The output side of a tty: one byte at a time into the driver, the output
// queue as the test of "gone", and the last bytes let out whole, within a
// bound, before a break or before the port is given back.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"
#include "platform/lines/tty/tty_device.h"

namespace pc::internal {

class TtyOutput {
 public:
  TtyOutput(TtyDevice& device, LineFailure& failure) : device_(device), failure_(failure) {}

  void transmit(std::uint8_t byte);
  // True once the driver has taken every byte (its output queue is empty).
  bool drained();
  // Lets every byte already written leave whole, a byte the driver refused
  // (EAGAIN) included: waits, for no longer than their frame times
  // (`frame_ns` each) plus a margin, for the driver's queue to empty, then
  // for the driver's own drain of its transmitter, bounded too. The bytes
  // counted are those written here and not yet seen gone, at most what the
  // driver reports queued: a driver may count whole buffers (cdc-acm reads
  // one byte in flight as 10240), which would stretch the bound to minutes
  // on a device that stopped taking data. False when a bound passed first
  // (output held by the device's flow control, a device that takes nothing)
  // or the device failed.
  bool wait_until_sent(std::int64_t frame_ns);
  // As wait_until_sent, then discards what is still held, so that neither
  // this wait nor the close can hang.
  void let_out(std::int64_t frame_ns);

 private:
  bool retry_held_byte();
  // True when `queued` is 0: every byte taken so far has gone.
  bool queue_seen_empty(int queued);
  bool send_held_byte_by(std::int64_t deadline_ns);
  bool wait_for_empty_queue_by(std::int64_t deadline_ns);

  TtyDevice& device_;
  LineFailure& failure_;
  bool held_byte_ = false;  // a byte the driver would not take yet (EAGAIN)
  // Bytes the driver took since its queue last read empty: what can still
  // be leaving.
  std::int64_t unconfirmed_bytes_ = 0;
  std::uint8_t held_value_ = 0;
};

}  // namespace pc::internal
