// The input step of a network line: bytes taken from the socket (through
// the Telnet session on an rfc2217 line, whose answers go straight back),
// and a server that has gone noticed even while nothing is read.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/lines/net/net_line_backend.h"

namespace pc::internal {
namespace {

// Input is looked for when a rest's poll() found the socket readable, or
// when this long has passed since a look found none.
constexpr std::int64_t idle_read_period_ns = 1'000'000;

}  // namespace

bool NetLine::may_have_input() const {
  return input_waiting_ || monotonic_ns() - last_empty_read_ns_ >= idle_read_period_ns;
}

bool NetLine::read_chunk() {
  char chunk[net_receive_chunk_size];
  ssize_t n;
  do {
    n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Less than a chunk: the socket is empty until poll() says otherwise.
  input_waiting_ = n == static_cast<ssize_t>(sizeof chunk);
  if (!input_waiting_) last_empty_read_ns_ = monotonic_ns();
  if (n < 0) {
    if (errno != EAGAIN) fail_errno();
    return false;
  }
  if (n == 0) {
    fail(net_closed_reason);
    return false;
  }
  std::string_view bytes(chunk, static_cast<std::size_t>(n));
  if (telnet_) {
    session_.take_in(bytes, output_, received_);
    flush_output();  // the session's answers
    check_reply_queue();
    compare_server_frame();
    if (session_.com_port_refused()) fail(net_refused_reason);
    return true;
  }
  for (char c : bytes) received_.push_back(ReceivedByte{static_cast<std::uint8_t>(c), 0});
  return true;
}

// Answers pile up only while the server does not take them: past the bound
// it is flooding the connection, and the line can't be used.
void NetLine::check_reply_queue() {
  if (output_.size() > net_reply_queue_limit) fail(net_flood_reason);
}

bool NetLine::receive(ReceivedByte& byte) {
  // A chunk may hold only Telnet commands: read on until data or nothing,
  // a few chunks a turn, so that a flood of commands leaves the machine its
  // turns (its clock, its signals).
  for (int reads = 0; reads < net_reads_per_turn && received_.empty(); ++reads) {
    if (!usable() || !may_have_input() || !read_chunk()) break;
  }
  if (received_.empty()) return false;
  byte = received_.front();
  received_.pop_front();
  received_scan_.took_front();
  return true;
}

// Notices a server that has gone (closed, reset, timed out) even while no
// input is being read.
void NetLine::check_connection() {
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  if ((p.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    fail_with(error != 0 ? error : EPIPE);
  } else if ((p.revents & (POLLRDHUP | POLLHUP)) != 0) {
    fail(net_closed_reason);
  }
}

}  // namespace pc::internal
