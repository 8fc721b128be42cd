#include "platform/lines/tty_output.h"

#include <cerrno>

namespace pc::internal {
namespace {

// Time allowed at detach beyond the frames still queued (hardware FIFOs,
// USB round trips).
constexpr std::int64_t detach_margin_ns = 250'000'000;
constexpr std::int64_t detach_poll_ns = 2'000'000;

}  // namespace

void TtyOutput::transmit(std::uint8_t byte) {
  if (failure_.failed) return;
  if (held_byte_ && !retry_held_byte()) return;  // the model sends one byte at a time
  int error = device_.write_byte(byte);
  if (error == 0) return;
  if (error == EAGAIN) {
    held_byte_ = true;
    held_value_ = byte;
    return;
  }
  note_failure(failure_, error);
}

// Offers the byte the driver refused once more; true when it has gone.
bool TtyOutput::retry_held_byte() {
  int error = device_.write_byte(held_value_);
  if (error == 0) {
    held_byte_ = false;
    return true;
  }
  if (error != EAGAIN) note_failure(failure_, error);
  return false;
}

bool TtyOutput::drained() {
  if (failure_.failed) return true;
  if (held_byte_ && !retry_held_byte()) return false;
  // A pty's output queue always reads empty (what the slave writes is in
  // the master's input at once; a full master refuses the write instead).
  if (device_.is_pty()) return true;
  int queued = 0;
  if (device_.output_queue(queued) != 0) return true;
  return queued == 0;
}

void TtyOutput::let_out(std::int64_t frame_ns) {
  int queued = 0;
  if (failure_.failed || device_.output_queue(queued) != 0) {
    device_.flush_output();
    return;
  }
  std::int64_t deadline = device_.now_ns() + queued * frame_ns + detach_margin_ns;
  while (queued > 0 && device_.now_ns() < deadline) {
    device_.sleep_ns(detach_poll_ns);
    if (device_.output_queue(queued) != 0) break;
  }
  // Only output still held is discarded: a pty's TIOCOUTQ is 0 while its
  // last bytes are still on their way to the master, and flushing then
  // would drop them.
  if (queued != 0) device_.flush_output();
}

}  // namespace pc::internal
