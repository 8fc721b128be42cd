/*
 * Translates between serial line traffic and a Telnet byte stream that carries COM port option
 * commands. The free functions build outgoing commands as strings. TelnetSession is a byte-driven
 * parser: take_in sorts received bytes into line data, appended to `in`, and negotiation or
 * subnegotiations, which update the session's state. Whatever must go back to the server is
 * appended to `out`, and sending it is left to the caller. Parser state lives in members, so a
 * command may be split across calls to take_in. Option state decides how CR is coded in both
 * directions.
 */
#include "platform/lines/net/telnet_codec.h"

namespace pc::telnet {
namespace {

constexpr std::uint8_t cmd_nul = 0;
constexpr std::uint8_t cmd_cr = 13;
// A subnegotiation longer than this is cut: no COM port reply needs more
// than a signature, and a server must not make us hold an unbounded block.
constexpr std::size_t max_subnegotiation_bytes = 256;
constexpr std::string_view client_signature = "ROVATEL";

// Options we perform when the server sends DO. The COM port option is missing from the list for
// the server's side, so a WILL for it is answered with DONT.
bool accepted_on_our_side(std::uint8_t option) {
  return option == option_binary || option == option_suppress_go_ahead || option == option_com_port;
}

bool accepted_on_their_side(std::uint8_t option) {
  return option == option_binary || option == option_suppress_go_ahead;
}

// Doubles a data byte of 255, which would otherwise start a command at the receiver.
void append_escaped(std::string& out, std::uint8_t byte) {
  out.push_back(static_cast<char>(byte));
  if (byte == iac) out.push_back(static_cast<char>(iac));
}

// The explicit length of 1 matters: a value of zero would otherwise read as an empty C string.
std::string one_byte_command(std::uint8_t command, std::uint8_t value) {
  const char bytes[1] = {static_cast<char>(value)};
  return com_port_command(command, std::string_view(bytes, 1));
}

// Unsigned, so that values from 0x80 up do not sign-extend when widened. The index is not checked
// and must lie inside the text.
std::uint8_t byte_at(const std::string& text, std::size_t index) {
  return static_cast<std::uint8_t>(text[index]);
}

}  // namespace

std::string negotiation(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(iac), static_cast<char>(verb), static_cast<char>(option)};
}

// Takes the value unescaped and doubles 255 itself, so callers must not escape it first. The
// framing bytes and the command go out as they are.
std::string com_port_command(std::uint8_t command, std::string_view value) {
  std::string out{static_cast<char>(iac), static_cast<char>(cmd_sb),
                  static_cast<char>(option_com_port), static_cast<char>(command)};
  for (char c : value) append_escaped(out, static_cast<std::uint8_t>(c));
  out.push_back(static_cast<char>(iac));
  out.push_back(static_cast<char>(cmd_se));
  return out;
}

// Most significant byte first: 9600 is 0x2580 and travels as 00 00 25 80.
std::string set_baudrate(std::uint32_t rate_bps) {
  const char bytes[4] = {static_cast<char>(rate_bps >> 24), static_cast<char>(rate_bps >> 16),
                         static_cast<char>(rate_bps >> 8), static_cast<char>(rate_bps)};
  return com_port_command(cpc_set_baudrate, std::string_view(bytes, 4));
}

std::string set_datasize(std::uint8_t data_bits) {
  return one_byte_command(cpc_set_datasize, data_bits);
}

// Letters are matched in upper case; anything else, 'e' included, gives no parity.
std::uint8_t parity_value(char parity) {
  switch (parity) {
    case 'O':
      return parity_odd;
    case 'E':
      return parity_even;
    case 'M':
      return parity_mark;
    case 'S':
      return parity_space;
    default:
      return parity_none;
  }
}

std::string set_parity(char parity) {
  return one_byte_command(cpc_set_parity, parity_value(parity));
}

// Two stop bits mean 1.5 with 5 data bits: 5 and 2 give stopsize_1_5, 8 and 2 give stopsize_2. A
// count of 0 is taken as 1.
std::uint8_t stopsize_value(const LineSettings& settings) {
  if (settings.stop_bits < 2) return stopsize_1;
  return settings.data_bits == 5 ? stopsize_1_5 : stopsize_2;
}

std::string set_stopsize(const LineSettings& settings) {
  return one_byte_command(cpc_set_stopsize, stopsize_value(settings));
}

std::string set_control(std::uint8_t value) {
  return one_byte_command(cpc_set_control, value);
}

void TelnetSession::start(std::string& out) {
  const std::uint8_t ours[] = {option_com_port, option_binary, option_suppress_go_ahead};
  for (std::uint8_t option : ours) {
    // Marked as requested so that take_verb sees the server's DO as an answer and does not reply
    // to it.
    ours_[option] = Side::want_yes;
    out += negotiation(cmd_will, option);
  }
  const std::uint8_t theirs[] = {option_binary, option_suppress_go_ahead};
  for (std::uint8_t option : theirs) {
    theirs_[option] = Side::want_yes;
    out += negotiation(cmd_do, option);
  }
}

bool TelnetSession::com_port_agreed() const {
  return ours_[option_com_port] == Side::yes;
}
// A request still waiting for its answer counts as not binary, so put_data keeps padding CR until
// the server agrees.
bool TelnetSession::binary_out() const {
  return ours_[option_binary] == Side::yes;
}
bool TelnetSession::binary_in() const {
  return theirs_[option_binary] == Side::yes;
}

ModemInputs TelnetSession::modem_inputs() const {
  ModemInputs inputs;
  // Before the first valid notification the defaults are returned, since a zero modem_state_ would
  // not be a real report.
  if (!modem_state_known_) return inputs;
  inputs.cts = (modem_state_ & modemstate_cts) != 0;
  inputs.dsr = (modem_state_ & modemstate_dsr) != 0;
  inputs.ri = (modem_state_ & modemstate_ri) != 0;
  inputs.dcd = (modem_state_ & modemstate_dcd) != 0;
  return inputs;
}

void TelnetSession::put_data(std::uint8_t byte, std::string& out) const {
  append_escaped(out, byte);
  if (byte == cmd_cr && !binary_out()) out.push_back(static_cast<char>(cmd_nul));
}

void TelnetSession::take_in(std::string_view bytes, std::string& out,
                            std::deque<ReceivedByte>& in) {
  for (char c : bytes) take_byte(static_cast<std::uint8_t>(c), out, in);
}

void TelnetSession::take_byte(std::uint8_t byte, std::string& out, std::deque<ReceivedByte>& in) {
  switch (parse_) {
    case Parse::data:
      if (byte == iac) {
        parse_ = Parse::iac;
      } else {
        take_data(byte, in);
      }
      return;
    case Parse::iac:
      // Set first, so a command without a branch below uses up one byte and parsing goes on with
      // data.
      parse_ = Parse::data;
      if (byte == iac) {
        // A doubled 255 is one data byte of that value.
        take_data(byte, in);
      } else if (byte >= cmd_will) {  // WILL, WONT, DO, DONT
        verb_ = byte;
        parse_ = Parse::verb;
      } else if (byte == cmd_sb) {
        parse_ = Parse::sb_option;
      }
      return;  // NOP, GA, AYT and the other commands are ignored
    case Parse::verb:
      parse_ = Parse::data;
      take_verb(verb_, byte, out);
      return;
    case Parse::sb_option:
      sb_option_ = byte;
      sb_value_.clear();
      parse_ = Parse::sb_data;
      return;
    case Parse::sb_data:
      if (byte == iac) {
        parse_ = Parse::sb_iac;
      } else if (sb_value_.size() < max_subnegotiation_bytes) {
        sb_value_.push_back(static_cast<char>(byte));
      }
      return;
    case Parse::sb_iac:
      if (byte == iac) {
        if (sb_value_.size() < max_subnegotiation_bytes)
          sb_value_.push_back(static_cast<char>(iac));
        parse_ = Parse::sb_data;
        return;
      }
      end_subnegotiation(out);
      parse_ = Parse::data;
      // A command other than SE ends the subnegotiation and is taken as itself.
      if (byte != cmd_se) {
        // For IAC WILL inside a block, the block is closed and WILL is parsed again as if its IAC
        // had just arrived. The recursion is one level deep, because the iac state does not call
        // take_byte.
        parse_ = Parse::iac;
        take_byte(byte, out, in);
      }
      return;
  }
}

void TelnetSession::take_data(std::uint8_t byte, std::deque<ReceivedByte>& in) {
  // Saved before the flag is overwritten by the current byte. Outside binary mode 13 0 10 is
  // delivered as 13 10, and 13 0 0 as 13 0.
  bool was_cr = after_cr_;
  after_cr_ = byte == cmd_cr && !binary_in();
  // Outside binary mode a bare CR travels as CR NUL.
  if (was_cr && byte == cmd_nul && !binary_in()) return;
  // Line errors reported earlier go with the next delivered byte and are then cleared; a swallowed
  // NUL leaves them pending.
  in.push_back(ReceivedByte{byte, pending_errors_});
  pending_errors_ = 0;
}

// Option negotiation without loops: a request that would change nothing is
// not answered, an answer to our own request is not answered again.
void TelnetSession::take_verb(std::uint8_t verb, std::uint8_t option, std::string& out) {
  // DO and DONT speak about our side, WILL and WONT about the server's.
  bool on_our_side = verb == cmd_do || verb == cmd_dont;
  bool enable = verb == cmd_do || verb == cmd_will;
  Side& side = on_our_side ? ours_[option] : theirs_[option];
  std::uint8_t yes_reply = on_our_side ? cmd_will : cmd_do;
  std::uint8_t no_reply = on_our_side ? cmd_wont : cmd_dont;
  if (enable) {
    if (side == Side::want_yes) {
      side = Side::yes;
    } else if (side == Side::no) {
      bool accept = on_our_side ? accepted_on_our_side(option) : accepted_on_their_side(option);
      side = accept ? Side::yes : Side::no;
      // A refusal is said once: a server that asks again and again (for
      // every option it knows) gets no stream of answers to queue.
      bool& refused = on_our_side ? refused_ours_[option] : refused_theirs_[option];
      if (accept || !refused) out += negotiation(accept ? yes_reply : no_reply, option);
      if (!accept) refused = true;
    }
    return;
  }
  // Turning off an agreed option must be confirmed, while a refusal of our own request just
  // settles it.
  if (side == Side::yes) out += negotiation(no_reply, option);
  side = Side::no;
  if (on_our_side && option == option_com_port) com_port_refused_ = true;
}

void TelnetSession::end_subnegotiation(std::string& out) {
  // take_com_port reads the first byte unconditionally, so an empty block must stop here.
  if (sb_option_ == option_com_port && !sb_value_.empty()) take_com_port(out);
  sb_value_.clear();
}

void TelnetSession::take_com_port(std::string& out) {
  std::uint8_t code = byte_at(sb_value_, 0);
  // Length without the command code; cases that use `first` check it, as 0 may mean no value came.
  std::size_t size = sb_value_.size() - 1;
  std::uint8_t first = size >= 1 ? byte_at(sb_value_, 1) : 0;
  switch (code) {
    case server_code_offset + cpc_signature:
      // An empty signature from the server asks for ours; asked again, it
      // has it already.
      if (size == 0 && !signature_sent_) out += com_port_command(cpc_signature, client_signature);
      signature_sent_ = signature_sent_ || size == 0;
      return;
    case server_code_offset + cpc_set_baudrate:
      if (size == 4) {
        // Widened before shifting, as a byte of 0x80 or more shifted by 24 would not fit a signed
        // int.
        server_frame_.rate_bps = static_cast<std::uint32_t>(first) << 24 |
                                 static_cast<std::uint32_t>(byte_at(sb_value_, 2)) << 16 |
                                 static_cast<std::uint32_t>(byte_at(sb_value_, 3)) << 8 |
                                 byte_at(sb_value_, 4);
      }
      // Counted even when the length is wrong, but capped so unrequested replies cannot run ahead
      // of the requests.
      if (rate_answers_ < rate_requests_) ++rate_answers_;
      return;
    case server_code_offset + cpc_set_datasize:
      if (size == 1) server_frame_.datasize = first;
      return;
    case server_code_offset + cpc_set_parity:
      if (size == 1) server_frame_.parity = first;
      return;
    case server_code_offset + cpc_set_stopsize:
      if (size == 1) server_frame_.stopsize = first;
      return;
    case server_code_offset + cpc_notify_linestate:
      // Errors add up until take_data hands over a byte.
      if (size == 1) pending_errors_ |= first & linestate_errors;
      return;
    case server_code_offset + cpc_notify_modemstate:
      if (size == 1) {
        modem_state_ = first;
        modem_state_known_ = true;
      }
      return;
    case server_code_offset + cpc_set_control:
      if (size == 1) take_control_answer(first);
      return;
    case server_code_offset + cpc_flowcontrol_suspend:
      // Just recorded here: put_data does not look at it, so holding back output is up to its
      // caller.
      suspended_ = true;
      return;
    case server_code_offset + cpc_flowcontrol_resume:
      suspended_ = false;
      return;
    default:
      return;  // acknowledgements of the masks
  }
}

// The server's SET-CONTROL answers that name a level of DTR or RTS; the
// others acknowledge flow control and break.
void TelnetSession::take_control_answer(std::uint8_t value) {
  if (value == control_dtr_on || value == control_dtr_off) {
    reported_outputs_.dtr = value == control_dtr_on;
    // Tells a reported "off" from no report yet; DTR and RTS are tracked separately because one
    // answer names one of them.
    dtr_reported_ = true;
  } else if (value == control_rts_on || value == control_rts_off) {
    reported_outputs_.rts = value == control_rts_on;
    rts_reported_ = true;
  }
}

}  // namespace pc::telnet
