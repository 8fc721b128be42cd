// The set-up of a network line: the connection, the COM port option
// negotiated with the server, and the check that the server keeps the
// connection (a server turns one away by accepting it, perhaps saying why,
// and ending it at once).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>

#include "platform/lines/net/net_line.h"
#include "platform/lines/net/net_line_backend.h"

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr std::string_view no_answer_reason = "no answer to the COM port control option";
// Time a server is given, beyond two of its round trips, to turn the
// connection away.
constexpr std::int64_t setup_margin_ns = 50'000'000;
// At most this much of what a server said when it turned us away is quoted.
constexpr std::size_t quoted_words_limit = 80;

std::int64_t setup_window_ns(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  std::int64_t rtt_ns = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
    rtt_ns = static_cast<std::int64_t>(info.tcpi_rtt) * 1000;  // from microseconds
  }
  return 2 * rtt_ns + setup_margin_ns;
}

// The first line of what the server sent, its printable characters only.
std::string first_line_of(const std::deque<ReceivedByte>& said) {
  std::string line;
  for (const ReceivedByte& b : said) {
    if (b.value == '\r' || b.value == '\n') {
      if (!line.empty()) break;
      continue;
    }
    if (b.value >= 0x20 && b.value < 0x7F) line.push_back(static_cast<char>(b.value));
    if (line.size() == quoted_words_limit) break;
  }
  return line;
}

}  // namespace

bool NetLine::negotiate(std::int64_t deadline_ns, std::string& reason) {
  session_.start(output_);
  flush_output();
  while (usable() && !session_.com_port_agreed() && !session_.com_port_refused()) {
    // The signals pass while the server is waited for; the deadline holds
    // also for a server that sends without end.
    bool ready = monotonic_ns() < deadline_ns && wait_while_opening(fd_, POLLIN, deadline_ns);
    // Data without an answer is held only up to the receive bound.
    if (!ready || received_.size() >= net_receive_queue_limit) {
      reason = no_answer_reason;
      return false;
    }
    read_chunk();
  }
  if (session_.com_port_refused()) {
    reason = net_refused_reason;
    return false;
  }
  if (!usable()) {
    reason = setup_ended_reason();
    return false;
  }
  // ROVATEL does its own flow control; the server's device must do none.
  send_command(telnet::set_control(telnet::control_no_flow_control));
  send_command(telnet::set_control(telnet::control_inbound_no_flow_control));
  send_command(telnet::com_port_command(telnet::cpc_set_modemstate_mask,
                                        std::string(1, static_cast<char>(telnet::modemstate_all))));
  send_command(telnet::com_port_command(
      telnet::cpc_set_linestate_mask, std::string(1, static_cast<char>(telnet::linestate_errors))));
  // DTR and RTS as the server's port has them, for the UART to start from.
  send_command(telnet::set_control(telnet::control_dtr_request));
  send_command(telnet::set_control(telnet::control_rts_request));
  if (!usable()) {
    reason = setup_ended_reason();
    return false;
  }
  return true;
}

// A server that turns a connection away (ser2net does for a port another
// connection holds) accepts it, may say why, and ends it at once: the
// connection counts as set up only once it has stayed for two round trips
// and a margin. Input that comes meanwhile stays for the UART.
bool NetLine::kept_through_setup(std::int64_t deadline_ns, std::string& reason) {
  std::int64_t until_ns = std::min(deadline_ns, monotonic_ns() + setup_window_ns(fd_));
  while (usable() && monotonic_ns() < until_ns) {
    if (wait_while_opening(fd_, POLLRDHUP, until_ns)) take_last_words();
  }
  if (usable()) return true;
  reason = setup_ended_reason();
  return false;
}

// Reads what a server that is ending the connection still sent, within the
// bound of input held.
void NetLine::take_last_words() {
  for (int reads = 0; reads < net_reads_per_turn; ++reads) {
    if (!usable() || received_.size() >= net_receive_queue_limit || !read_chunk()) break;
  }
  if (usable()) check_connection();
}

std::string NetLine::setup_ended_reason() const {
  if (failure_.reason == net_flood_reason) return failure_.reason;
  bool closed = failure_.reason == net_closed_reason;
  return pc::internal::setup_ended_reason(first_line_of(received_), closed ? "" : failure_.reason);
}

std::unique_ptr<LineBackend> open_network_line(const std::string& value, std::string& reason,
                                               std::int64_t connect_timeout_ms) {
  NetworkAddress where;
  if (!parse_network_address(value, where, reason)) return nullptr;
  std::int64_t deadline_ns = monotonic_ns() + connect_timeout_ms * ns_per_ms;
  int fd = connect_to_server(where, deadline_ns, reason);
  if (fd < 0) return nullptr;
  auto line = std::make_unique<NetLine>(fd, where.telnet);
  if (where.telnet && !line->negotiate(deadline_ns, reason)) return nullptr;
  if (!line->kept_through_setup(deadline_ns, reason)) return nullptr;
  return line;
}

}  // namespace pc::internal
