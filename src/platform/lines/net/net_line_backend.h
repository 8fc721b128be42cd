// The network line backend: a LineBackend on a connected, non-blocking TCP
// socket (TCP_NODELAY) to a serial device server, raw or speaking Telnet
// with the COM port option. The UART model paces the output; a byte counts
// as gone only once the socket holds nothing unsent, so at most one byte is
// ever in flight on our side and an XOFF from the device stops the line
// within one byte (plus what is already on its way over the network).
// Only the net_line*.cpp files include this header; the rest of the platform
// sees open_network_line (net_line.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/lines/flow_char_scan.h"
#include "platform/lines/frame.h"
#include "platform/lines/line.h"
#include "platform/lines/net/net_connect.h"
#include "platform/lines/net/telnet_codec.h"

namespace pc::internal {

inline constexpr std::size_t net_receive_chunk_size = 512;
// Reads of the socket one turn of the machine may take: a server that sends
// only Telnet commands, faster than they are read, must not keep the turn.
inline constexpr int net_reads_per_turn = 4;
// Answers to the server that it has not taken yet are bounded: past this, a
// server that asks faster than it reads ends the run.
inline constexpr std::size_t net_reply_queue_limit = 16384;
// Received bytes taken from the socket ahead of the UART are bounded; the
// rest waits in the kernel.
inline constexpr std::size_t net_receive_queue_limit = 4096;
inline constexpr std::string_view net_closed_reason = "connection closed by the server";
inline constexpr std::string_view net_refused_reason =
    "the server refused the COM port control option";
// Unsent bytes a byte may leave behind it in our kernel, as a time at the
// line's rate (net_line_output.cpp).
inline constexpr std::int64_t net_unsent_allowance_ns = 50'000'000;
// A byte that has not left for this long is held by the server.
inline constexpr std::int64_t net_hold_after_ns = 200'000'000;
inline constexpr std::string_view net_hold_reason = "the server";
inline constexpr std::string_view net_flood_reason =
    "the server sends Telnet requests faster than it takes the answers";

class NetLine final : public LineBackend {
 public:
  NetLine(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  ~NetLine() override { detach(); }

  // Option negotiation (net_line_setup.cpp): opens the Telnet session
  // and waits for the server's answer to the COM port option. False with
  // `reason`.
  bool negotiate(std::int64_t deadline_ns, std::string& reason);
  // True once the server has kept the connection through set-up; false with
  // `reason` when it ended it.
  bool kept_through_setup(std::int64_t deadline_ns, std::string& reason);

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
  ModemOutputs modem_outputs_found() override;

  // Output pacing and drain (net_line_output.cpp).
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  std::string_view hold() override;

  // Detach (net_line_detach.cpp).
  void detach() override;

  // Input (net_line_input.cpp).
  bool receive(ReceivedByte& byte) override;
  // While bytes wait for the UART (a backlog), what the socket holds behind
  // them is read too, within the bound of bytes held ahead of the UART, so
  // that an XON or XOFF is found as soon as it comes (net_line.cpp).
  std::size_t bytes_through_last_flow_char(std::uint8_t data_mask) override;
  int wait_fd() override { return fd_; }
  void input_waiting() override { input_waiting_ = true; }

  const LineFailure& failure() const override { return failure_; }
  const telnet::TelnetSession* session() const { return telnet_ ? &session_ : nullptr; }

 private:
  // A control line as last sent to the server: unknown until the first set.
  enum class Level : std::uint8_t { unknown, off, on };

  void take_last_words();
  std::string setup_ended_reason() const;
  void fail(std::string_view reason);
  void fail_errno();
  bool usable() const { return fd_ >= 0 && !failure_.failed; }
  void send_command(const std::string& bytes);
  void set_control(Level& level, bool on, std::uint8_t on_value, std::uint8_t off_value);
  void send_rate(std::uint32_t rate_bps);
  void flush_output();
  void note_data_sent();
  int send_queue_bytes(bool unacknowledged);
  // The steps of detach, in order (net_line_detach.cpp).
  void let_output_leave();
  std::int64_t detach_deadline_ns();
  void hand_over_output(std::int64_t deadline_ns);
  std::int64_t wait_until_server_has_output(std::int64_t deadline_ns);
  bool server_answers_rate_request(std::int64_t deadline_ns);
  bool output_acknowledged(std::int64_t deadline_ns);
  void hold_while_port_sends(std::int64_t server_has_it_ns, std::int64_t deadline_ns);
  void close_after_server(std::int64_t deadline_ns);
  bool may_have_input() const;
  // Takes what the socket holds (up to a chunk); false when it held nothing.
  bool read_chunk();
  void check_reply_queue();
  void compare_server_frame();
  std::size_t unsent_allowance() const;
  bool server_stopped_reading() const;
  void fail_with(int error);
  // Data bytes handed over that the server's kernel has not acknowledged.
  std::size_t data_bytes_unacknowledged();
  void check_connection();

  int fd_ = -1;
  bool telnet_ = false;
  telnet::TelnetSession session_{};
  std::string output_;  // bytes the socket has not taken yet
  std::deque<ReceivedByte> received_;
  FlowCharScan received_scan_;
  LineSettings settings_{};
  bool settings_sent_ = false;
  telnet::ServerFrame compared_frame_{};  // the server's frame as last compared
  // Where each data byte not yet known to be acknowledged ends in the byte
  // stream (counted from the connection's first byte), so that the detach's
  // bound counts the frames of data, not of Telnet answers.
  std::deque<std::uint64_t> data_ends_;
  std::uint64_t bytes_handed_to_socket_ = 0;
  // When the server's port will have sent every data byte handed over so
  // far, at the line's rate, were each to reach it as it was handed over.
  std::int64_t port_idle_ns_ = 0;
  std::int64_t last_data_ns_ = -1;  // when the last data byte was handed over
  Level dtr_ = Level::unknown;
  Level rts_ = Level::unknown;
  Level break_ = Level::unknown;
  std::int64_t undrained_since_ns_ = -1;  // since when a byte has not left
  bool input_waiting_ = true;             // look for input at the next receive()
  std::int64_t last_empty_read_ns_ = 0;   // when a look last found no more input
  LineFailure failure_{};
};

}  // namespace pc::internal
