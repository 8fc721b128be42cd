// The output steps of a network line: a byte handed to the socket (escaped
// by the Telnet session on an rfc2217 line), counted as gone once the
// kernel has put it on the network, and counted into the time the server's
// port will take to send it.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/lines/net/net_line_backend.h"

namespace pc::internal {

void NetLine::transmit(std::uint8_t byte) {
  if (!usable()) return;
  if (telnet_) {
    session_.put_data(byte, output_);
  } else {
    output_.push_back(static_cast<char>(byte));
  }
  data_ends_.push_back(bytes_handed_to_socket_ + output_.size());
  // Those the server has acknowledged are let go now and then.
  if (data_ends_.size() > net_receive_queue_limit) data_bytes_unacknowledged();
  note_data_sent();
  flush_output();
}

std::size_t NetLine::data_bytes_unacknowledged() {
  std::uint64_t acknowledged_through =
      bytes_handed_to_socket_ - static_cast<std::uint64_t>(send_queue_bytes(true));
  while (!data_ends_.empty() && data_ends_.front() <= acknowledged_through) data_ends_.pop_front();
  return data_ends_.size();
}

// The server's port sends a byte in one frame once it is free: a queue
// that empties at the line's rate.
void NetLine::note_data_sent() {
  last_data_ns_ = monotonic_ns();
  port_idle_ns_ = std::max(port_idle_ns_, last_data_ns_) + device_frame_ns(settings_);
}

void NetLine::flush_output() {
  while (usable() && !output_.empty()) {
    ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      output_.erase(0, static_cast<std::size_t>(n));
      bytes_handed_to_socket_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) fail_errno();
      return;
    }
  }
}

// Bytes the kernel has not put on the network yet (SIOCOUTQNSD), or, with
// `unacknowledged`, also those sent and not yet acknowledged (SIOCOUTQ).
int NetLine::send_queue_bytes(bool unacknowledged) {
  int queued = 0;
  if (::ioctl(fd_, unacknowledged ? SIOCOUTQ : SIOCOUTQNSD, &queued) != 0) return 0;
  return queued;
}

// What may wait unsent in our kernel while a byte counts as gone: the
// bytes the line sends in net_unsent_allowance_ns. A server that reads late
// (every 20 ms, as one with a FIFO does) leaves its kernel's buffer full of
// one-byte segments, whose overhead closes its window long before the bytes
// fill it; the window then opens in steps. Bytes that wait meanwhile leave
// together, in one segment, when it opens, so the line keeps its rate.
std::size_t NetLine::unsent_allowance() const {
  return static_cast<std::size_t>(net_unsent_allowance_ns / device_frame_ns(settings_));
}

bool NetLine::output_drained() {
  if (!usable()) return true;
  flush_output();
  check_connection();
  if (!usable()) return true;
  // A byte has left once the kernel has put it on the network (or holds
  // no more than the allowance). Waiting for the server's acknowledgement
  // instead would hold every byte for the server's delayed ACK (up to 40 ms
  // on Linux), about 25 bytes/s.
  bool drained = output_.empty() && !session_.suspended() &&
                 static_cast<std::size_t>(send_queue_bytes(false)) <= unsent_allowance();
  if (drained) {
    undrained_since_ns_ = -1;
  } else if (undrained_since_ns_ < 0) {
    undrained_since_ns_ = monotonic_ns();
  }
  return drained;
}

// The server holds the output: it has asked us to stop (FLOWCONTROL-
// SUSPEND), or it has taken nothing for a while (its window closed).
std::string_view NetLine::hold() {
  if (!usable()) return {};
  if (session_.suspended() || server_stopped_reading()) return net_hold_reason;
  return {};
}

bool NetLine::server_stopped_reading() const {
  return undrained_since_ns_ >= 0 && monotonic_ns() - undrained_since_ns_ >= net_hold_after_ns;
}

}  // namespace pc::internal
