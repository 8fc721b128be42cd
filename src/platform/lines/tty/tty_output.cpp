#include "platform/lines/tty/tty_output.h"

#include <algorithm>
#include <cerrno>

namespace pc::internal {
namespace {

// Time allowed beyond the frames still to leave (hardware FIFOs, USB round
// trips).
constexpr std::int64_t sending_margin_ns = 250'000'000;
constexpr std::int64_t sending_poll_ns = 2'000'000;
// Frames a transmitter may still hold once the driver's queue reads empty
// (a UART's FIFO, an adapter's buffer); ROVATEL keeps one byte in flight.
constexpr std::int64_t transmitter_frames = 16;

}  // namespace

void TtyOutput::transmit(std::uint8_t byte) {
  if (failure_.failed) return;
  if (held_byte_ && !retry_held_byte()) return;  // the model sends one byte at a time
  int error = device_.write_byte(byte);
  if (error == 0) {
    ++unconfirmed_bytes_;
    return;
  }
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
    ++unconfirmed_bytes_;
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
  return queue_seen_empty(queued);
}

bool TtyOutput::queue_seen_empty(int queued) {
  if (queued != 0) return false;
  unconfirmed_bytes_ = 0;
  return true;
}

bool TtyOutput::send_held_byte_by(std::int64_t deadline_ns) {
  while (held_byte_ && !retry_held_byte()) {
    if (failure_.failed || device_.now_ns() >= deadline_ns) return false;
    device_.sleep_ns(sending_poll_ns);
  }
  return true;
}

bool TtyOutput::wait_for_empty_queue_by(std::int64_t deadline_ns) {
  for (;;) {
    int queued = 0;
    if (device_.output_queue(queued) != 0) return false;
    if (queue_seen_empty(queued)) return true;
    if (device_.now_ns() >= deadline_ns) return false;
    device_.sleep_ns(sending_poll_ns);
  }
}

bool TtyOutput::wait_until_sent(std::int64_t frame_ns) {
  int queued = 0;
  if (failure_.failed || device_.output_queue(queued) != 0) return false;
  queue_seen_empty(queued);
  std::int64_t to_leave = std::min<std::int64_t>(unconfirmed_bytes_, queued) + (held_byte_ ? 1 : 0);
  std::int64_t deadline_ns = device_.now_ns() + to_leave * frame_ns + sending_margin_ns;
  if (!send_held_byte_by(deadline_ns) || !wait_for_empty_queue_by(deadline_ns)) return false;
  // The queue reads empty once the driver has handed the last byte to the
  // UART or the USB transfer is done: the byte is still being shifted out.
  return device_.drain_output(transmitter_frames * frame_ns + sending_margin_ns) == 0;
}

void TtyOutput::let_out(std::int64_t frame_ns) {
  if (wait_until_sent(frame_ns)) return;
  // Only output still held is discarded. A pty holds nothing but a byte
  // refused here: a flush of its output would drop what the master has not
  // read yet, bytes that have already left.
  if (!device_.is_pty()) device_.flush_output();
  held_byte_ = false;
  unconfirmed_bytes_ = 0;
}

}  // namespace pc::internal
