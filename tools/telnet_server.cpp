#include "telnet_server.h"

#include "platform/lines/net/telnet_codec.h"

namespace replay {

namespace {

using namespace pc::telnet;

constexpr std::size_t max_subnegotiation_bytes = 256;
constexpr std::string_view server_signature = "rovatel-remote replay";

bool agreed_for_us(std::uint8_t option) {
  return option == option_binary || option == option_suppress_go_ahead;
}

bool agreed_for_client(std::uint8_t option) {
  return agreed_for_us(option) || option == option_com_port;
}

}  // namespace

void TelnetServer::take_in(std::string_view bytes, std::string& data, std::string& out) {
  for (char c : bytes) take_byte(static_cast<std::uint8_t>(c), data, out);
}

void TelnetServer::take_byte(std::uint8_t byte, std::string& data, std::string& out) {
  switch (parse_) {
    case Parse::data:
      if (byte == iac) {
        parse_ = Parse::iac;
      } else {
        data.push_back(static_cast<char>(byte));
      }
      return;
    case Parse::iac:
      parse_ = Parse::data;
      // This test must precede the verb range below: 255 is also >= cmd_will, but a doubled IAC is
      // one data byte. Commands below the range other than SB are dropped.
      if (byte == iac) {
        data.push_back(static_cast<char>(iac));
      } else if (byte >= cmd_will) {
        verb_ = byte;
        parse_ = Parse::verb;
      } else if (byte == cmd_sb) {
        sb_.clear();
        parse_ = Parse::sb;
      }
      return;
    case Parse::verb:
      parse_ = Parse::data;
      take_verb(verb_, byte, out);
      return;
    case Parse::sb:
      if (byte == iac) {
        // Bytes past the limit are dropped, but parsing goes on to the closing IAC, so the tail
        // never leaks into the data.
        parse_ = Parse::sb_iac;
      } else if (sb_.size() < max_subnegotiation_bytes) {
        sb_.push_back(static_cast<char>(byte));
      }
      return;
    case Parse::sb_iac:
      if (byte == iac) {
        if (sb_.size() < max_subnegotiation_bytes) sb_.push_back(static_cast<char>(iac));
        parse_ = Parse::sb;
        return;
      }
      take_com_port(out);
      parse_ = Parse::data;
      return;
  }
}

// Answers only what changes a side, so that no negotiation loops.
void TelnetServer::take_verb(std::uint8_t verb, std::uint8_t option, std::string& out) {
  bool asks_us = verb == cmd_do || verb == cmd_dont;
  bool enable = verb == cmd_do || verb == cmd_will;
  // A first DO BINARY sets ours_ and gets WILL; a repeat gets nothing. A refused option stays
  // false, so each new request for it is refused again.
  bool& side = asks_us ? ours_[option] : theirs_[option];
  if (enable == side) return;
  bool agree = enable && (asks_us ? agreed_for_us(option) : agreed_for_client(option));
  side = agree;
  std::uint8_t reply = asks_us ? (agree ? cmd_will : cmd_wont) : (agree ? cmd_do : cmd_dont);
  out += negotiation(reply, option);
}

// Every COM port command is acknowledged with its value: the replay's
// device takes any frame, DTR, RTS and break.
void TelnetServer::take_com_port(std::string& out) {
  if (sb_.size() < 2 || static_cast<std::uint8_t>(sb_[0]) != option_com_port) return;
  auto command = static_cast<std::uint8_t>(sb_[1]);
  std::string_view value = std::string_view(sb_).substr(2);
  // An empty signature asks for ours; a client announcing its own gets no answer.
  if (command == cpc_signature && value.empty()) value = server_signature;
  if (command == cpc_signature && value != server_signature) return;
  out += com_port_command(static_cast<std::uint8_t>(command + server_code_offset), value);
}

std::string TelnetServer::encode_data(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    // Bytes 41 FF 42 go out as 41 FF FF 42.
    if (static_cast<std::uint8_t>(c) == iac) out.push_back(c);
  }
  return out;
}

std::string TelnetServer::notify_modem_state(const ModemState& state) {
  std::uint8_t bits = (state.cts ? modemstate_cts : 0) | (state.dsr ? modemstate_dsr : 0) |
                      (state.ri ? modemstate_ri : 0) | (state.dcd ? modemstate_dcd : 0);
  const char value[1] = {static_cast<char>(bits)};
  // The explicit length keeps a zero byte as a value; the array has no terminator.
  return com_port_command(cpc_notify_modemstate + server_code_offset, std::string_view(value, 1));
}

std::string TelnetServer::notify_line_state(std::uint8_t errors) {
  const char value[1] = {static_cast<char>(errors & linestate_errors)};
  return com_port_command(cpc_notify_linestate + server_code_offset, std::string_view(value, 1));
}

}  // namespace replay
