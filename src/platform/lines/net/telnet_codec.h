// Telnet with the COM Port Control option (RFC 2217), as the client side of a
// serial device server speaks it: data bytes with IAC doubled, option
// negotiation, and the COM port subnegotiations that set the frame, drive
// DTR, RTS and break, and report the device's modem and line state.
//
// Pure byte work, no sockets: the network line (net_line.cpp) feeds what the
// server sends into a TelnetSession and writes out what the session queues.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/lines/line.h"

namespace pc::telnet {

// Telnet commands.
inline constexpr std::uint8_t iac = 255;
inline constexpr std::uint8_t cmd_dont = 254;
inline constexpr std::uint8_t cmd_do = 253;
inline constexpr std::uint8_t cmd_wont = 252;
inline constexpr std::uint8_t cmd_will = 251;
inline constexpr std::uint8_t cmd_sb = 250;
inline constexpr std::uint8_t cmd_se = 240;

// Telnet options.
inline constexpr std::uint8_t option_binary = 0;
inline constexpr std::uint8_t option_echo = 1;
inline constexpr std::uint8_t option_suppress_go_ahead = 3;
inline constexpr std::uint8_t option_com_port = 44;

// COM port commands, client to server. The server answers and notifies with
// the same code plus server_code_offset.
inline constexpr std::uint8_t cpc_signature = 0;
inline constexpr std::uint8_t cpc_set_baudrate = 1;
inline constexpr std::uint8_t cpc_set_datasize = 2;
inline constexpr std::uint8_t cpc_set_parity = 3;
inline constexpr std::uint8_t cpc_set_stopsize = 4;
inline constexpr std::uint8_t cpc_set_control = 5;
inline constexpr std::uint8_t cpc_notify_linestate = 6;
inline constexpr std::uint8_t cpc_notify_modemstate = 7;
inline constexpr std::uint8_t cpc_flowcontrol_suspend = 8;
inline constexpr std::uint8_t cpc_flowcontrol_resume = 9;
inline constexpr std::uint8_t cpc_set_linestate_mask = 10;
inline constexpr std::uint8_t cpc_set_modemstate_mask = 11;
inline constexpr std::uint8_t server_code_offset = 100;

// SET-PARITY values.
inline constexpr std::uint8_t parity_none = 1;
inline constexpr std::uint8_t parity_odd = 2;
inline constexpr std::uint8_t parity_even = 3;
inline constexpr std::uint8_t parity_mark = 4;
inline constexpr std::uint8_t parity_space = 5;

// SET-STOPSIZE values.
inline constexpr std::uint8_t stopsize_1 = 1;
inline constexpr std::uint8_t stopsize_2 = 2;
inline constexpr std::uint8_t stopsize_1_5 = 3;

// SET-CONTROL values.
inline constexpr std::uint8_t control_no_flow_control = 1;
inline constexpr std::uint8_t control_break_on = 5;
inline constexpr std::uint8_t control_break_off = 6;
inline constexpr std::uint8_t control_dtr_request = 7;  // the server answers 8 or 9
inline constexpr std::uint8_t control_dtr_on = 8;
inline constexpr std::uint8_t control_dtr_off = 9;
inline constexpr std::uint8_t control_rts_request = 10;  // the server answers 11 or 12
inline constexpr std::uint8_t control_rts_on = 11;
inline constexpr std::uint8_t control_rts_off = 12;
inline constexpr std::uint8_t control_inbound_no_flow_control = 14;

// NOTIFY-MODEMSTATE bits (the 8250's MSR layout).
inline constexpr std::uint8_t modemstate_cts = 0x10;
inline constexpr std::uint8_t modemstate_dsr = 0x20;
inline constexpr std::uint8_t modemstate_ri = 0x40;
inline constexpr std::uint8_t modemstate_dcd = 0x80;
inline constexpr std::uint8_t modemstate_all = 0xFF;

// NOTIFY-LINESTATE error bits (the 8250's LSR layout, as ReceivedByte holds them).
inline constexpr std::uint8_t linestate_errors =
    lsr_overrun | lsr_parity_error | lsr_framing_error | lsr_break;

// Encoders. Each returns the bytes to put on the connection.
std::string negotiation(std::uint8_t verb, std::uint8_t option);
std::string com_port_command(std::uint8_t command, std::string_view value);
std::string set_baudrate(std::uint32_t rate_bps);
std::string set_datasize(std::uint8_t data_bits);
std::string set_parity(char parity);
// 1, 2, or 1.5 stop bits (two stop bits with five data bits are 1.5 on the
// 8250).
std::string set_stopsize(const LineSettings& settings);
std::string set_control(std::uint8_t value);
// The SET-PARITY and SET-STOPSIZE values of a frame.
std::uint8_t parity_value(char parity);
std::uint8_t stopsize_value(const LineSettings& settings);

// What the server last acknowledged of the frame (0 when not yet).
struct ServerFrame {
  std::uint32_t rate_bps = 0;
  std::uint8_t datasize = 0;
  std::uint8_t parity = 0;
  std::uint8_t stopsize = 0;
};

// One Telnet connection, client side: negotiates BINARY and SUPPRESS-GO-AHEAD
// both ways and the COM port option from our side, refuses every other
// option, separates data from commands (also across reads), and keeps the
// COM port state the server reports.
class TelnetSession {
 public:
  // The client's opening offers.
  void start(std::string& out);
  // Bytes from the server: data into `in` (line errors reported by
  // NOTIFY-LINESTATE ride on the next data byte), replies into `out`.
  void take_in(std::string_view bytes, std::string& out, std::deque<ReceivedByte>& in);
  // One data byte for the server, IAC doubled (CR NUL while our side is not
  // binary).
  void put_data(std::uint8_t byte, std::string& out) const;

  // The COM port option: agreed by the server, or refused.
  bool com_port_agreed() const;
  bool com_port_refused() const { return com_port_refused_; }
  bool binary_out() const;
  bool binary_in() const;
  // The server asked us to stop sending (FLOWCONTROL-SUSPEND) and has not
  // resumed.
  bool suspended() const { return suspended_; }
  // Modem inputs as the server last notified them; a device without modem
  // lines (CTS, DSR, DCD on) until the first notification.
  ModemInputs modem_inputs() const;
  bool modem_state_known() const { return modem_state_known_; }
  // DTR and RTS as the server last reported them (its answers to a request
  // of their state or to a change), each on until reported.
  ModemOutputs reported_outputs() const { return reported_outputs_; }
  bool outputs_reported() const { return dtr_reported_ && rts_reported_; }
  const ServerFrame& server_frame() const { return server_frame_; }
  // A SET-BAUDRATE was sent: the server's next answer is its answer.
  void note_rate_request() { ++rate_requests_; }
  std::uint32_t rate_requests() const { return rate_requests_; }
  // How many SET-BAUDRATE requests the server has answered; an answer it
  // sends unasked is not counted. The server answers in the order of the
  // connection, so an answer to a request sent after some data shows that
  // the server has taken that data.
  std::uint32_t rate_answers() const { return rate_answers_; }

 private:
  enum class Side : std::uint8_t { no, yes, want_yes };
  enum class Parse : std::uint8_t { data, iac, verb, sb_option, sb_data, sb_iac };

  void take_byte(std::uint8_t byte, std::string& out, std::deque<ReceivedByte>& in);
  void take_data(std::uint8_t byte, std::deque<ReceivedByte>& in);
  void take_verb(std::uint8_t verb, std::uint8_t option, std::string& out);
  void end_subnegotiation(std::string& out);
  void take_com_port(std::string& out);
  void take_control_answer(std::uint8_t value);

  std::array<Side, 256> ours_{};    // options on our side (we WILL)
  std::array<Side, 256> theirs_{};  // options on the server's side (it WILLs)
  Parse parse_ = Parse::data;
  std::uint8_t verb_ = 0;
  std::uint8_t sb_option_ = 0;
  std::string sb_value_;
  bool after_cr_ = false;
  bool com_port_refused_ = false;
  bool suspended_ = false;
  bool modem_state_known_ = false;
  std::uint8_t modem_state_ = 0;
  std::uint8_t pending_errors_ = 0;
  ServerFrame server_frame_{};
  std::uint32_t rate_requests_ = 0;
  std::uint32_t rate_answers_ = 0;
  // A request repeated by the server is answered once: the refusals sent,
  // per option and side, and our signature.
  std::array<bool, 256> refused_ours_{};
  std::array<bool, 256> refused_theirs_{};
  bool signature_sent_ = false;
  ModemOutputs reported_outputs_{};
  bool dtr_reported_ = false;
  bool rts_reported_ = false;
};

}  // namespace pc::telnet
