#include "platform/lines/tty/tty_input.h"

#include <cerrno>

namespace pc::internal {
namespace {

constexpr std::size_t receive_chunk_size = 512;
// Bytes read ahead of the UART to find an XON or XOFF behind a backlog are
// bounded; the rest waits in the kernel.
constexpr std::size_t flow_look_ahead_limit = 65536;

}  // namespace

void TtyInput::attach() {
  has_counters_ = device_.get_counters(counters_) == 0;
}

void TtyInput::set_parity_checked(bool checked) {
  decoder_.marked_error = checked ? lsr_parity_error : lsr_framing_error;
}

bool TtyInput::take_overrun() {
  if (!has_counters_) return false;
  serial_icounter_struct now{};
  if (device_.get_counters(now) != 0) return false;
  bool overrun = now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun;
  counters_ = now;
  return overrun;
}

// Input is looked for only when a rest found the line readable, or the
// last read filled its chunk: the rest's wait watches the descriptor, so
// nothing reads it on a timer.
bool TtyInput::may_have_input() {
  return input_waiting_;
}

// A read that leaves nothing behind (less than a chunk, or none at all)
// means no more input until a rest finds the line readable again.
void TtyInput::read_chunk() {
  std::uint8_t chunk[receive_chunk_size];
  std::size_t count = 0;
  int error = device_.read(chunk, sizeof chunk, count);
  input_waiting_ = count == sizeof chunk;
  if (error != 0) {
    if (error != EAGAIN) note_failure(failure_, error);
    return;
  }
  if (count == 0) return note_failure(failure_, "the device hung up");
  bool overrun = take_overrun();
  for (std::size_t i = 0; i < count; ++i) {
    ReceivedByte bytes[2];
    int completed = decoder_.feed(chunk[i], bytes);
    for (int k = 0; k < completed; ++k) {
      if (overrun) bytes[k].errors |= lsr_overrun;
      overrun = false;
      received_.push_back(bytes[k]);
    }
  }
}

bool TtyInput::receive(ReceivedByte& byte) {
  if (received_.empty() && !failure_.failed && may_have_input()) read_chunk();
  if (received_.empty()) return false;
  byte = received_.front();
  received_.pop_front();
  received_scan_.took_front();
  return true;
}

std::size_t TtyInput::bytes_through_last_flow_char(std::uint8_t data_mask) {
  if (!failure_.failed && received_.size() < flow_look_ahead_limit &&
      (!received_.empty() || may_have_input())) {
    read_chunk();
  }
  return received_scan_.bytes_through_last(received_, data_mask);
}

}  // namespace pc::internal
