// Opening a network line and its control steps: the COM port option
// negotiated with the server, the frame settings and the modem lines sent
// as Telnet commands, the server's modem state read back.
#include "platform/lines/net_line.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/lines/net_line_backend.h"

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
// Received bytes taken from the socket ahead of the UART are bounded; the
// rest waits in the kernel.
constexpr std::size_t receive_queue_limit = 4096;
constexpr std::string_view no_answer_reason = "no answer to the COM port control option";

}  // namespace

void NetLine::fail(std::string_view reason) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reason = reason;
}

void NetLine::fail_errno() {
  fail(std::strerror(errno));
}

bool NetLine::negotiate(std::int64_t deadline_ns, std::string& reason) {
  session_.start(output_);
  flush_output();
  while (usable() && !session_.com_port_agreed() && !session_.com_port_refused()) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline_ns));
    if (ready < 0 && errno == EINTR) continue;
    // Data without an answer is held only up to the receive bound.
    if (ready <= 0 || received_.size() >= receive_queue_limit) {
      reason = no_answer_reason;
      return false;
    }
    read_chunk();
  }
  if (!usable()) {
    reason = failure_.reason;
    return false;
  }
  if (session_.com_port_refused()) {
    reason = net_refused_reason;
    return false;
  }
  // ROVATEL does its own flow control; the server's device must do none.
  send_command(telnet::set_control(telnet::control_no_flow_control));
  send_command(telnet::set_control(telnet::control_inbound_no_flow_control));
  send_command(telnet::com_port_command(telnet::cpc_set_modemstate_mask,
                                        std::string(1, static_cast<char>(telnet::modemstate_all))));
  send_command(telnet::com_port_command(
      telnet::cpc_set_linestate_mask, std::string(1, static_cast<char>(telnet::linestate_errors))));
  return usable();
}

void NetLine::send_command(const std::string& bytes) {
  if (!usable()) return;
  output_ += bytes;
  flush_output();
}

void NetLine::configure(const LineSettings& settings) {
  if (!usable()) return;
  LineSettings before = settings_;
  bool first = !settings_sent_;
  settings_ = settings;
  settings_sent_ = true;
  if (!telnet_) return;
  // A divisor of 0 keeps the rate: a SET-BAUDRATE of 0 would only ask for it.
  if (settings.rate_bps != 0 && (first || settings.rate_bps != before.rate_bps)) {
    send_command(telnet::set_baudrate(settings.rate_bps));
  }
  if (first || settings.data_bits != before.data_bits) {
    send_command(telnet::set_datasize(settings.data_bits));
  }
  if (first || settings.parity != before.parity) send_command(telnet::set_parity(settings.parity));
  if (first || settings.stop_bits != before.stop_bits || settings.data_bits != before.data_bits) {
    send_command(telnet::set_stopsize(settings));
  }
}

void NetLine::set_control(Level& level, bool on, std::uint8_t on_value, std::uint8_t off_value) {
  if (!telnet_ || !usable()) return;
  Level wanted = on ? Level::on : Level::off;
  if (level == wanted) return;
  level = wanted;
  send_command(telnet::set_control(on ? on_value : off_value));
}

ModemInputs NetLine::modem_inputs() {
  if (!telnet_ || !usable()) return ModemInputs{};
  // Notifications come in the byte stream: take what is there, within the
  // bound of bytes held ahead of the UART.
  if (received_.size() < receive_queue_limit && may_have_input()) {
    read_chunk();
  }
  return session_.modem_inputs();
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
  return line;
}

const telnet::TelnetSession* telnet_session_of(const LineBackend& line) {
  const auto* net = dynamic_cast<const NetLine*>(&line);
  return net != nullptr ? net->session() : nullptr;
}

}  // namespace pc::internal
