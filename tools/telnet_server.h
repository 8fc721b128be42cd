// The server side of Telnet with the COM Port Control option, as much as
// rovatel-remote --replay --rfc2217 needs to stand in for a serial device
// server: it agrees to BINARY, SUPPRESS-GO-AHEAD and the COM port option as
// the client asks, answers every COM port command with its acknowledgement,
// separates the client's data from its commands, and encodes the device's
// side: data with IAC doubled, modem state and line state notifications.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay_plan.h"

namespace replay {

class TelnetServer {
 public:
  // Bytes from the client: its data is appended to `data`, answers to `out`.
  void take_in(std::string_view bytes, std::string& data, std::string& out);

  // Encoders for what the device side sends.
  static std::string encode_data(std::string_view bytes);
  static std::string notify_modem_state(const ModemState& state);
  static std::string notify_line_state(std::uint8_t errors);

 private:
  enum class Parse : std::uint8_t { data, iac, verb, sb, sb_iac };
  void take_byte(std::uint8_t byte, std::string& data, std::string& out);
  void take_verb(std::uint8_t verb, std::uint8_t option, std::string& out);
  void take_com_port(std::string& out);

  Parse parse_ = Parse::data;
  std::uint8_t verb_ = 0;
  std::string sb_;
  std::array<bool, 256> ours_{};    // we WILL
  std::array<bool, 256> theirs_{};  // the client WILLs
};

}  // namespace replay
