// The output steps of a network line: a byte handed to the socket (escaped
// by the Telnet session on an rfc2217 line), counted as gone once the
// kernel has put it on the network; at detach, what was written is let
// leave, within a bound, before the connection closes.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lines/net_line_backend.h"

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
// Time allowed at detach beyond the frames still queued (the server's
// round trip).
constexpr std::int64_t detach_margin_ns = 500'000'000;
constexpr int detach_poll_ms = 2;

std::int64_t frame_ns_of(const LineSettings& settings) {
  std::uint32_t rate = settings.rate_bps == 0 ? 9600 : settings.rate_bps;
  int bits = 1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits;
  return bits * ns_per_s / rate;
}

}  // namespace

void NetLine::transmit(std::uint8_t byte) {
  if (!usable()) return;
  if (telnet_) {
    session_.put_data(byte, output_);
  } else {
    output_.push_back(static_cast<char>(byte));
  }
  flush_output();
}

void NetLine::flush_output() {
  while (usable() && !output_.empty()) {
    ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      output_.erase(0, static_cast<std::size_t>(n));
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

bool NetLine::output_drained() {
  if (!usable()) return true;
  flush_output();
  check_connection();
  if (!usable()) return true;
  // A byte has left once the kernel has put it on the network. Waiting for
  // the server's acknowledgement instead would hold every byte for the
  // server's delayed ACK (up to 40 ms on Linux), about 25 bytes/s.
  return output_.empty() && !session_.suspended() && send_queue_bytes(false) == 0;
}

// Lets every byte already handed over reach the server, for no longer than
// their frame times plus a margin, then closes. The server gives its device
// back on its own when the connection ends.
void NetLine::let_output_leave() {
  std::int64_t bytes = static_cast<std::int64_t>(output_.size()) + send_queue_bytes(true);
  std::int64_t deadline_ns = monotonic_ns() + bytes * frame_ns_of(settings_) + detach_margin_ns;
  while (usable() && monotonic_ns() < deadline_ns) {
    flush_output();
    if (output_.empty()) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, detach_poll_ms);
  }
  if (!usable() || !output_.empty()) return;
  // FIN after the data, then read (and drop) until the server's own FIN:
  // closing with unread input would send a reset, and a reset makes the
  // server's kernel throw away data the server has not read yet.
  ::shutdown(fd_, SHUT_WR);
  while (monotonic_ns() < deadline_ns) {
    char discard[net_receive_chunk_size];
    ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) continue;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, remaining_ms(deadline_ns));
  }
}

void NetLine::detach() {
  if (fd_ < 0) return;
  if (telnet_ && break_ == Level::on) set_break(false);
  let_output_leave();
  ::close(fd_);
  fd_ = -1;
  received_.clear();
  output_.clear();
}

}  // namespace pc::internal
