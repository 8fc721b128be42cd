// The network line backend: a LineBackend on a connected, non-blocking TCP
// socket (TCP_NODELAY) to a serial device server, raw or speaking Telnet
// with the COM port option. The UART model paces the output; a byte counts
// as gone only once the socket holds nothing unsent, so at most one byte is
// ever in flight on our side and an XOFF from the device stops the line
// within one byte (plus what is already on its way over the network).
// Only the net_line*.cpp files include this header; the rest of the platform
// sees open_network_line (net_line.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/lines/line.h"
#include "platform/lines/net_connect.h"
#include "platform/lines/telnet_codec.h"

namespace pc::internal {

inline constexpr std::size_t net_receive_chunk_size = 512;
inline constexpr std::string_view net_closed_reason = "connection closed by the server";
inline constexpr std::string_view net_refused_reason =
    "the server refused the COM port control option";

class NetLine final : public LineBackend {
 public:
  NetLine(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  ~NetLine() override { detach(); }

  // Connect and option negotiation (net_line.cpp): opens the Telnet session
  // and waits for the server's answer to the COM port option. False with
  // `reason`.
  bool negotiate(std::int64_t deadline_ns, std::string& reason);

  // Settings and modem lines (net_line.cpp).
  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override {
    set_control(dtr_, on, telnet::control_dtr_on, telnet::control_dtr_off);
  }
  void set_rts(bool on) override {
    set_control(rts_, on, telnet::control_rts_on, telnet::control_rts_off);
  }
  void set_break(bool on) override {
    set_control(break_, on, telnet::control_break_on, telnet::control_break_off);
  }
  ModemInputs modem_inputs() override;

  // Output pacing and drain, detach (net_line_output.cpp).
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  void detach() override;

  // Input (net_line_input.cpp).
  bool receive(ReceivedByte& byte) override;
  int wait_fd() override { return fd_; }
  void input_waiting() override { input_waiting_ = true; }

  const LineFailure& failure() const override { return failure_; }
  const telnet::TelnetSession* session() const { return telnet_ ? &session_ : nullptr; }

 private:
  // A control line as last sent to the server: unknown until the first set.
  enum class Level : std::uint8_t { unknown, off, on };

  void fail(std::string_view reason);
  void fail_errno();
  bool usable() const { return fd_ >= 0 && !failure_.failed; }
  void send_command(const std::string& bytes);
  void set_control(Level& level, bool on, std::uint8_t on_value, std::uint8_t off_value);
  void flush_output();
  int send_queue_bytes(bool unacknowledged);
  void let_output_leave();
  bool may_have_input() const;
  // Takes what the socket holds (up to a chunk); false when it held nothing.
  bool read_chunk();
  void check_connection();

  int fd_ = -1;
  bool telnet_ = false;
  telnet::TelnetSession session_{};
  std::string output_;  // bytes the socket has not taken yet
  std::deque<ReceivedByte> received_;
  LineSettings settings_{};
  bool settings_sent_ = false;
  Level dtr_ = Level::unknown;
  Level rts_ = Level::unknown;
  Level break_ = Level::unknown;
  bool input_waiting_ = true;            // look for input at the next receive()
  std::int64_t last_empty_read_ns_ = 0;  // when a look last found no more input
  LineFailure failure_{};
};

}  // namespace pc::internal
