// Detaching a network line: every byte written is let leave the server's
// port, within a bound, before the connection closes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/lines/net/net_line_backend.h"

namespace pc::internal {
namespace {

// Time allowed at detach beyond the frames still queued (the server's
// round trip).
constexpr std::int64_t detach_margin_ns = 500'000'000;
constexpr int detach_poll_ms = 2;
// How long a server may take to act on bytes that have reached it, beyond
// their frame times, before the connection may end.
constexpr std::int64_t server_margin_ns = 100'000'000;

}  // namespace

void NetLine::detach() {
  if (fd_ < 0) return;
  if (telnet_ && break_ == Level::on) set_break(false);
  let_output_leave();
  ::close(fd_);
  fd_ = -1;
  received_.clear();
  received_scan_.queue_cleared();
  output_.clear();
}

// Lets every byte already handed over leave the server's port, within a
// bound, then closes. A server ends its port's output when the connection
// ends: ser2net, for one, flushes the device's queues on the FIN, so a byte
// that reached it just before would be lost. So the connection is held
// until the server has every byte and its port has had time to send them
// at the line's rate; the server gives its device back on its own when the
// connection ends.
void NetLine::let_output_leave() {
  std::int64_t deadline_ns = detach_deadline_ns();
  hand_over_output(deadline_ns);
  if (!usable() || !output_.empty()) return;
  std::int64_t server_has_it_ns = wait_until_server_has_output(deadline_ns);
  hold_while_port_sends(server_has_it_ns, deadline_ns);
  close_after_server(deadline_ns);
}

// The bound of the whole detach: the frames of the data still to go, in our
// socket and in the server's port, plus a margin for the round trip. Telnet
// answers waiting with the data take no frame at the server's port.
std::int64_t NetLine::detach_deadline_ns() {
  auto bytes = static_cast<std::int64_t>(data_bytes_unacknowledged());
  return std::max(monotonic_ns(), port_idle_ns_) + bytes * device_frame_ns(settings_) +
         detach_margin_ns;
}

void NetLine::hand_over_output(std::int64_t deadline_ns) {
  while (usable() && monotonic_ns() < deadline_ns) {
    flush_output();
    if (output_.empty()) return;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, detach_poll_ms);
  }
}

// When the server was last seen to have every byte written: over rfc2217
// its answer to a request sent after them (it reads the connection in
// order), else (or when it does not answer) the acknowledgement of its
// kernel. The deadline when neither came.
std::int64_t NetLine::wait_until_server_has_output(std::int64_t deadline_ns) {
  if (telnet_ && server_answers_rate_request(deadline_ns)) return monotonic_ns();
  if (usable() && output_acknowledged(deadline_ns)) return monotonic_ns();
  return deadline_ns;
}

// Asks the server for its rate and reads (dropping the input) until every
// such request has its answer. Only for a server that has answered one
// before: another may never answer.
bool NetLine::server_answers_rate_request(std::int64_t deadline_ns) {
  if (session_.rate_answers() == 0) return false;
  send_rate(0);
  while (usable() && session_.rate_answers() < session_.rate_requests()) {
    if (monotonic_ns() >= deadline_ns) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline_ns)) > 0) read_chunk();
    received_.clear();
    received_scan_.queue_cleared();
  }
  return usable();
}

bool NetLine::output_acknowledged(std::int64_t deadline_ns) {
  while (send_queue_bytes(true) > 0) {
    if (monotonic_ns() >= deadline_ns) return false;
    pollfd p{fd_, POLLRDHUP, 0};
    ::poll(&p, 1, detach_poll_ms);
  }
  return true;
}

// Holds the connection while the server's port may still be sending: the
// bytes' frame times at the line's rate, shifted by how long the server
// took to be seen having them, plus the server's own reaction time.
void NetLine::hold_while_port_sends(std::int64_t server_has_it_ns, std::int64_t deadline_ns) {
  if (last_data_ns_ < 0) return;
  std::int64_t delay_ns = std::max<std::int64_t>(0, server_has_it_ns - last_data_ns_);
  std::int64_t until_ns = std::min(deadline_ns, port_idle_ns_ + delay_ns + server_margin_ns);
  while (usable() && monotonic_ns() < until_ns) {
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, remaining_ms(until_ns)) > 0) return;  // the server has gone
  }
}

// FIN after the data, then read (and drop) until the server's own FIN:
// closing with unread input would send a reset, and a reset makes the
// server's kernel throw away data the server has not read yet.
void NetLine::close_after_server(std::int64_t deadline_ns) {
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

}  // namespace pc::internal
