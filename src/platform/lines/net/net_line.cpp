// The control steps of a network line: the frame settings and the modem
// lines sent as Telnet commands, the server's modem state read back.
#include "platform/lines/net/net_line.h"

#include <cerrno>
#include <cstring>

#include "platform/lines/net/net_line_backend.h"

namespace pc::internal {
namespace {

std::string parity_name(std::uint8_t value) {
  switch (value) {
    case telnet::parity_none:
      return "no parity";
    case telnet::parity_odd:
      return "odd parity";
    case telnet::parity_even:
      return "even parity";
    case telnet::parity_mark:
      return "mark parity";
    case telnet::parity_space:
      return "space parity";
    default:
      return "parity " + std::to_string(value);
  }
}

std::string stop_bits_name(std::uint8_t value) {
  switch (value) {
    case telnet::stopsize_1:
      return "1 stop bit";
    case telnet::stopsize_2:
      return "2 stop bits";
    case telnet::stopsize_1_5:
      return "1.5 stop bits";
    default:
      return "stop size " + std::to_string(value);
  }
}

// One part of the frame as the server confirmed it, when it is new and
// differs from what was asked: "7 data bits (8 asked)".
void note_difference(std::string& said, std::uint32_t confirmed, std::uint32_t before,
                     std::uint32_t asked, const std::string& confirmed_text,
                     const std::string& asked_text) {
  if (confirmed == 0 || confirmed == before || confirmed == asked) return;
  if (!said.empty()) said += ", ";
  said += confirmed_text + " (" + asked_text + " asked)";
}

}  // namespace

void NetLine::fail(std::string_view reason) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reason = reason;
}

void NetLine::fail_errno() {
  fail_with(errno);
}

// A connection that times out while the server takes no data (its window
// closed for the kernel's whole time-out) ends on that hold: said so.
void NetLine::fail_with(int error) {
  if (error == ETIMEDOUT && server_stopped_reading()) {
    std::int64_t held_s = (monotonic_ns() - undrained_since_ns_) / 1'000'000'000;
    fail("held by the server: it took no data for " + std::to_string(held_s) +
         " s, then the connection timed out");
    return;
  }
  fail(std::strerror(error));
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
    send_rate(settings.rate_bps);
  }
  if (first || settings.data_bits != before.data_bits) {
    send_command(telnet::set_datasize(settings.data_bits));
  }
  if (first || settings.parity != before.parity) send_command(telnet::set_parity(settings.parity));
  if (first || settings.stop_bits != before.stop_bits || settings.data_bits != before.data_bits) {
    send_command(telnet::set_stopsize(settings));
  }
}

// The frame the server confirms is compared with the one asked for: a
// server whose port can't do it, or keeps its own, is said on stderr, and
// the run goes on.
void NetLine::compare_server_frame() {
  const telnet::ServerFrame& now = session_.server_frame();
  const telnet::ServerFrame before = compared_frame_;
  compared_frame_ = now;
  if (!settings_sent_) return;
  std::string said;
  if (settings_.rate_bps != 0) {
    note_difference(said, now.rate_bps, before.rate_bps, settings_.rate_bps,
                    std::to_string(now.rate_bps) + " bit/s", std::to_string(settings_.rate_bps));
  }
  note_difference(said, now.datasize, before.datasize, settings_.data_bits,
                  std::to_string(now.datasize) + " data bits", std::to_string(settings_.data_bits));
  std::uint8_t parity = telnet::parity_value(settings_.parity);
  note_difference(said, now.parity, before.parity, parity, parity_name(now.parity),
                  parity_name(parity));
  std::uint8_t stopsize = telnet::stopsize_value(settings_);
  note_difference(said, now.stopsize, before.stopsize, stopsize, stop_bits_name(now.stopsize),
                  stop_bits_name(stopsize));
  if (!said.empty()) line_notice("the server set its port to " + said + "; the run goes on");
}

// SET-BAUDRATE; a rate of 0 asks for the server's rate.
void NetLine::send_rate(std::uint32_t rate_bps) {
  session_.note_rate_request();
  send_command(telnet::set_baudrate(rate_bps));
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
  if (received_.size() < net_receive_queue_limit && may_have_input()) {
    read_chunk();
  }
  return session_.modem_inputs();
}

// DTR and RTS as the server reported them in answer to the requests of the
// set-up (read here if they wait in the socket), both on where it reported
// none (a raw line, or a server that does not answer such a request).
ModemOutputs NetLine::modem_outputs_found() {
  if (!telnet_) return ModemOutputs{};
  for (int reads = 0; reads < net_reads_per_turn; ++reads) {
    if (!usable() || session_.outputs_reported() || received_.size() >= net_receive_queue_limit ||
        !read_chunk()) {
      break;
    }
  }
  return session_.reported_outputs();
}

std::size_t NetLine::bytes_through_last_flow_char(std::uint8_t data_mask) {
  if (usable() && received_.size() < net_receive_queue_limit &&
      (!received_.empty() || may_have_input())) {
    read_chunk();
  }
  return received_scan_.bytes_through_last(received_, data_mask);
}

const telnet::TelnetSession* telnet_session_of(const LineBackend& line) {
  const auto* net = dynamic_cast<const NetLine*>(&line);
  return net != nullptr ? net->session() : nullptr;
}

}  // namespace pc::internal
