// The input side of a tty: received bytes in chunks, their PARMRK marks
// decoded into line errors, overruns from the driver's counters, and a
// hang-up as the end of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/lines/flow_char_scan.h"
#include "platform/lines/line.h"
#include "platform/lines/tty/mark_decoder.h"
#include "platform/lines/tty/tty_device.h"

namespace pc::internal {

class TtyInput {
 public:
  TtyInput(TtyDevice& device, LineFailure& failure) : device_(device), failure_(failure) {}

  // Notes the driver's overrun counters as found.
  void attach();
  // A marked byte is a parity error when parity is checked, else a framing
  // error.
  void set_parity_checked(bool checked);
  bool receive(ReceivedByte& byte);
  // How many bytes waiting here lead up to the last XON or XOFF; while
  // bytes wait (a backlog) what the kernel holds behind them is read too,
  // up to a bound, so that one is found as soon as it comes.
  std::size_t bytes_through_last_flow_char(std::uint8_t data_mask);
  // The next receive() looks for input (a rest found the line readable).
  void input_waiting() { input_waiting_ = true; }
  void clear() {
    received_.clear();
    received_scan_.queue_cleared();
  }

 private:
  bool may_have_input();
  void read_chunk();
  bool take_overrun();

  TtyDevice& device_;
  LineFailure& failure_;
  bool has_counters_ = false;
  serial_icounter_struct counters_{};
  MarkDecoder decoder_{};
  std::deque<ReceivedByte> received_;
  FlowCharScan received_scan_;
  bool input_waiting_ = true;  // look for input at the next receive()
};

}  // namespace pc::internal
