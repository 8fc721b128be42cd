// The Telnet / COM port codec on byte strings: encodings of the commands,
// answers to the server's negotiation, data with IAC doubled, the server's
// notifications, and all of it split across reads at any point.
#include "platform/lines/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/testing/byte_strings.h"

namespace {

using namespace pc::telnet;
using pc::LineSettings;
using pc::ReceivedByte;
using pc::test::bytes;
using pc::test::hex;

// Keeps only the value of each byte and drops its error bits, so a test that cares about errors
// has to compare them separately, as check_stream does.
std::string data_of(const std::deque<ReceivedByte>& in) {
  std::string out;
  for (const ReceivedByte& b : in) out.push_back(static_cast<char>(b.value));
  return out;
}

// The server's side of a full agreement to our opening offers.
std::string server_agrees() {
  // One answer for each of the five offers that start() makes: the three DOs settle options on our
  // side, the two WILLs options on the server's. There is no WILL for the COM port option because
  // the client offers it on its own side only.
  return bytes({iac, cmd_do, option_com_port, iac, cmd_do, option_binary, iac, cmd_will,
                option_binary, iac, cmd_do, option_suppress_go_ahead, iac, cmd_will,
                option_suppress_go_ahead});
}

// A session after start() and the server's agreement, its output cleared.
TelnetSession agreed_session() {
  // start() has to come first. Only then do the server's verbs count as answers to our requests; a
  // fresh session would take the same DO or WILL as a new request and reply to it. Both buffers
  // are local, so the opening offers never show up in a test's expected reply.
  TelnetSession session;
  std::string out;
  std::deque<ReceivedByte> in;
  session.start(out);
  session.take_in(server_agrees(), out, in);
  return session;
}

struct EncodingCase {
  const char* what;
  std::string encoded;
  std::string expected;
};

TEST(TelnetEncoding, CommandsAreEncodedByteForByte) {
  // Adds the frame around a COM port command but does not double IAC inside it. A case whose value
  // holds 255 must spell it twice, which keeps the expected bytes independent of the encoder under
  // test.
  auto sb = [](std::initializer_list<int> inner) {
    std::string out = bytes({iac, cmd_sb, option_com_port});
    out += bytes(inner);
    out += bytes({iac, cmd_se});
    return out;
  };
  // s8n2 and s5n2 ask for the same two stop bits and differ only in data bits, yet must encode as
  // 2 and 3: the stop size depends on the whole frame, not on the stop bit count alone.
  LineSettings s8n1{9600, 12, 8, 'N', 1};
  LineSettings s8n2{9600, 12, 8, 'N', 2};
  LineSettings s5n2{9600, 12, 5, 'N', 2};
  // Rates travel as four bytes, highest first: 9600 is 0x2580, so 00 00 25 80, and 115200 is
  // 0x1C200, so 00 01 C2 00. For 0xFF00 the third byte equals IAC and is doubled, giving five
  // bytes on the wire for a four-byte value. The modem state mask 0xFF is doubled for the same
  // reason, while the line state mask 0x1E goes out as one byte.
  const std::vector<EncodingCase> cases = {
      {"WILL COM-PORT", negotiation(cmd_will, option_com_port), bytes({0xFF, 0xFB, 0x2C})},
      {"DONT ECHO", negotiation(cmd_dont, option_echo), bytes({0xFF, 0xFE, 0x01})},
      {"baud 9600 big-endian", set_baudrate(9600), sb({1, 0x00, 0x00, 0x25, 0x80})},
      {"baud 110", set_baudrate(110), sb({1, 0x00, 0x00, 0x00, 0x6E})},
      {"baud 115200", set_baudrate(115200), sb({1, 0x00, 0x01, 0xC2, 0x00})},
      {"baud with an IAC byte doubled", set_baudrate(0x0000FF00),
       sb({1, 0x00, 0x00, 0xFF, 0xFF, 0x00})},
      {"datasize 5", set_datasize(5), sb({2, 5})},
      {"datasize 7", set_datasize(7), sb({2, 7})},
      {"datasize 8", set_datasize(8), sb({2, 8})},
      {"parity none", set_parity('N'), sb({3, 1})},
      {"parity odd", set_parity('O'), sb({3, 2})},
      {"parity even", set_parity('E'), sb({3, 3})},
      {"parity mark", set_parity('M'), sb({3, 4})},
      {"parity space", set_parity('S'), sb({3, 5})},
      {"stop 1", set_stopsize(s8n1), sb({4, 1})},
      {"stop 2", set_stopsize(s8n2), sb({4, 2})},
      {"stop 1.5 (5 data bits)", set_stopsize(s5n2), sb({4, 3})},
      {"no flow control", set_control(control_no_flow_control), sb({5, 1})},
      {"inbound no flow control", set_control(control_inbound_no_flow_control), sb({5, 14})},
      {"break on", set_control(control_break_on), sb({5, 5})},
      {"break off", set_control(control_break_off), sb({5, 6})},
      {"DTR on", set_control(control_dtr_on), sb({5, 8})},
      {"DTR off", set_control(control_dtr_off), sb({5, 9})},
      {"RTS on", set_control(control_rts_on), sb({5, 11})},
      {"RTS off", set_control(control_rts_off), sb({5, 12})},
      {"modem state mask", com_port_command(cpc_set_modemstate_mask, bytes({0xFF})),
       sb({11, 0xFF, 0xFF})},
      {"line state mask", com_port_command(cpc_set_linestate_mask, bytes({linestate_errors})),
       sb({10, 0x1E})},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.what;
  }
}

TEST(TelnetEncoding, DataHasIacDoubledAndBareCrOnlyOutsideBinary) {
  TelnetSession binary = agreed_session();
  std::string out;
  // Where char is signed, 0xFF arrives here as -1; the cast to uint8_t turns it back into 255, the
  // value that has to be doubled.
  for (char c : bytes({'a', 0xFF, '\r', 0, '\n'}))
    binary.put_data(static_cast<std::uint8_t>(c), out);
  EXPECT_EQ(hex(out), hex(bytes({'a', 0xFF, 0xFF, '\r', 0, '\n'})));

  TelnetSession plain;  // nothing agreed: NVT rules, a bare CR goes as CR NUL
  out.clear();
  // put_data sees one byte at a time and cannot know what follows a CR, so the NUL is added at
  // once. Three bytes go in and five come out: CR gains its NUL and 255 its double.
  for (char c : bytes({'\r', 'x', 0xFF})) plain.put_data(static_cast<std::uint8_t>(c), out);
  EXPECT_EQ(hex(out), hex(bytes({'\r', 0, 'x', 0xFF, 0xFF})));
}

TEST(TelnetSession, OpensWithTheOffersAndTakesTheServersAgreement) {
  TelnetSession session;
  std::string out;
  std::deque<ReceivedByte> in;
  session.start(out);
  EXPECT_EQ(hex(out), hex(bytes({iac, cmd_will, 44, iac, cmd_will, 0, iac, cmd_will, 3, iac, cmd_do,
                                 0, iac, cmd_do, 3})));
  // An offer alone is not agreement. NetLine::negotiate waits until the option is agreed or
  // refused, so reporting agreement already here would end that wait before the server had
  // answered.
  EXPECT_FALSE(session.com_port_agreed());
  out.clear();
  session.take_in(server_agrees(), out, in);
  EXPECT_EQ(hex(out), "") << "answers to our own requests are not answered again";
  EXPECT_TRUE(session.com_port_agreed());
  EXPECT_TRUE(session.binary_in());
  EXPECT_TRUE(session.binary_out());
  EXPECT_TRUE(in.empty());
}

// An empty reply is a requirement too: the session must stay silent.
struct NegotiationCase {
  const char* what;
  bool started;  // after start() and the server's agreement, or a fresh session
  std::string from_server;
  std::string reply;
};

TEST(TelnetSession, AnswersTheServersNegotiation) {
  // State is kept per option and per side: the server's own COM port offer is refused even though
  // the option is already on for us. A change of an agreed option is confirmed once, while a WONT
  // or DONT that changes nothing gets no reply, since two ends confirming each other could go on
  // forever. In the case asked again, DO 1 draws WONT 1, and the following DONT 1 and second DO 1
  // draw nothing. The signature request is code 100 with no value, and the answer goes back under
  // code 0.
  const std::vector<NegotiationCase> cases = {
      {"WILL ECHO refused", true, bytes({iac, cmd_will, 1}), bytes({iac, cmd_dont, 1})},
      {"DO ECHO refused", true, bytes({iac, cmd_do, 1}), bytes({iac, cmd_wont, 1})},
      {"DO TERMINAL-TYPE refused", true, bytes({iac, cmd_do, 24}), bytes({iac, cmd_wont, 24})},
      {"WILL STATUS refused", true, bytes({iac, cmd_will, 5}), bytes({iac, cmd_dont, 5})},
      {"server COM-PORT offer refused", true, bytes({iac, cmd_will, 44}),
       bytes({iac, cmd_dont, 44})},
      {"WONT of a refused option: no loop", true, bytes({iac, cmd_wont, 1}), ""},
      {"DONT of a refused option: no loop", true, bytes({iac, cmd_dont, 24}), ""},
      {"repeated DO BINARY: already on", true, bytes({iac, cmd_do, 0}), ""},
      {"DONT BINARY after agreement", true, bytes({iac, cmd_dont, 0}), bytes({iac, cmd_wont, 0})},
      {"WONT SGA after agreement", true, bytes({iac, cmd_wont, 3}), bytes({iac, cmd_dont, 3})},
      {"fresh: WILL BINARY accepted", false, bytes({iac, cmd_will, 0}), bytes({iac, cmd_do, 0})},
      {"fresh: DO SGA accepted", false, bytes({iac, cmd_do, 3}), bytes({iac, cmd_will, 3})},
      {"fresh: DO COM-PORT accepted", false, bytes({iac, cmd_do, 44}), bytes({iac, cmd_will, 44})},
      {"the same refusal twice answers once", true, bytes({iac, cmd_will, 1, iac, cmd_will, 1}),
       bytes({iac, cmd_dont, 1})},
      {"asked again after its own WONT: still once", true,
       bytes({iac, cmd_do, 1, iac, cmd_dont, 1, iac, cmd_do, 1}), bytes({iac, cmd_wont, 1})},
      {"a signature asked twice is sent once", true,
       bytes({iac, cmd_sb, 44, 100, iac, cmd_se, iac, cmd_sb, 44, 100, iac, cmd_se}),
       bytes({iac, cmd_sb, 44, 0, 'R', 'O', 'V', 'A', 'T', 'E', 'L', iac, cmd_se})},
      {"NOP, GA, AYT ignored", true, bytes({iac, 241, iac, 249, iac, 246}), ""},
  };
  for (const NegotiationCase& c : cases) {
    // Each case needs its own session, because refusals are remembered. After the WILL ECHO case,
    // a shared session would stay silent in the later case that expects one DONT ECHO.
    TelnetSession session = c.started ? agreed_session() : TelnetSession{};
    std::string out;
    std::deque<ReceivedByte> in;
    session.take_in(c.from_server, out, in);
    EXPECT_EQ(hex(out), hex(c.reply)) << c.what;
    EXPECT_TRUE(in.empty()) << c.what;
  }
}

TEST(TelnetSession, ComPortRefusalIsNoticed) {
  // Only DONT answers our WILL. WONT speaks of the server's side, which we never asked for, so it
  // leaves the option neither agreed nor refused. The loop variable is an int so that a failure
  // prints a number, not a character.
  for (int verb : {cmd_dont, cmd_wont}) {
    TelnetSession session;
    std::string out;
    std::deque<ReceivedByte> in;
    session.start(out);
    out.clear();
    session.take_in(bytes({iac, verb, 44}), out, in);
    EXPECT_EQ(session.com_port_refused(), verb == cmd_dont) << verb;
    EXPECT_FALSE(session.com_port_agreed());
    EXPECT_EQ(hex(out), "") << "a refusal of our request is not answered";
  }
}

// With errors left empty, check_stream requires every byte to be free of errors; otherwise the
// list needs one entry per data byte. The default reply lets cases that expect no answer leave it
// out.
struct StreamCase {
  const char* what;
  std::string from_server;
  std::string data;
  std::vector<std::uint8_t> errors;  // per data byte, when not all 0
  std::string reply = "";
};

// As in the encoding test, IAC inside the value is not doubled here, so callers pass 255 twice.
std::string sb(std::initializer_list<int> inner) {
  std::string out = bytes({iac, cmd_sb, option_com_port});
  out += bytes(inner);
  out += bytes({iac, cmd_se});
  return out;
}

const std::vector<StreamCase>& stream_cases() {
  // Code 106 is the line state notification, 6 plus 100. Its bits go to one data byte and are then
  // spent: after 0x04, b carries the parity error and c carries 0. 0x0A is 0x02 plus 0x08, two
  // errors on a single byte; 0x61 shares no bit with the error mask 0x1E, so q stays at 0. In the
  // option 24 case the doubled IAC must not end the subnegotiation, or z would leak into the data.
  static const std::vector<StreamCase> cases = {
      {"plain data", "hello", "hello", {}},
      {"IAC IAC is one 255",
       bytes({'a', iac, iac, 'b', iac, iac}),
       bytes({'a', 0xFF, 'b', 0xFF}),
       {}},
      {"commands between data vanish",
       bytes({'a', iac, 241, 'b', iac, cmd_will, 1, 'c'}),
       "abc",
       {},
       bytes({iac, cmd_dont, 1})},
      {"another option's subnegotiation ignored",
       bytes({'a', iac, cmd_sb, 24, 1, iac, iac, 'z', iac, cmd_se, 'b'}),
       "ab",
       {}},
      {"modem state notify between data", "x" + sb({107, 0x30}) + "y", "xy", {}},
      {"acknowledgements between data",
       "x" + sb({101, 0, 0, 0x25, 0x80}) + sb({105, 8}) + "y",
       "xy",
       {}},
      {"parity error rides on the next byte", "a" + sb({106, 0x04}) + "bc", "abc", {0, 0x04, 0}},
      {"break with its NUL byte", sb({106, 0x10}) + bytes({0}), bytes({0}), {0x10}},
      {"framing and overrun together", sb({106, 0x0A}) + "q", "q", {0x0A}},
      {"data-ready and transmitter bits are no errors", sb({106, 0x61}) + "q", "q", {0}},
      {"signature request answered",
       sb({100}),
       "",
       {},
       bytes({iac, cmd_sb, 44, 0, 'R', 'O', 'V', 'A', 'T', 'E', 'L', iac, cmd_se})},
      {"subnegotiation ended by another command",
       bytes({iac, cmd_sb, 44, 107, 0x30, iac, 241}) + "k",
       "k",
       {}},
      {"CR NUL kept in binary mode",
       bytes({'\r', 0, '\r', '\n'}),
       bytes({'\r', 0, '\r', '\n'}),
       {}},
  };
  return cases;
}

void check_stream(const StreamCase& c, const std::deque<ReceivedByte>& in, const std::string& out,
                  const std::string& how) {
  EXPECT_EQ(hex(data_of(in)), hex(c.data)) << c.what << how;
  EXPECT_EQ(hex(out), hex(c.reply)) << c.what << how;
  if (!c.errors.empty()) {
    // The sizes must match before the loop indexes c.errors by positions of in. A failed ASSERT
    // returns from this helper only, so the calling test goes on with its next case.
    ASSERT_EQ(in.size(), c.errors.size()) << c.what << how;
    for (std::size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(in[i].errors, c.errors[i]) << c.what << how << " byte " << i;
    }
  } else {
    for (const ReceivedByte& b : in) EXPECT_EQ(b.errors, 0) << c.what << how;
  }
}

TEST(TelnetSession, SeparatesDataFromCommandsInOneRead) {
  for (const StreamCase& c : stream_cases()) {
    TelnetSession session = agreed_session();
    std::string out;
    std::deque<ReceivedByte> in;
    session.take_in(c.from_server, out, in);
    check_stream(c, in, out, "");
  }
}

TEST(TelnetSession, SequencesSplitAcrossReadsAtAnyPoint) {
  for (const StreamCase& c : stream_cases()) {
    // The cut runs from 1 to size - 1, so both reads hold at least one byte. Both append to the
    // same out and in, so the result must equal that of a single read; this holds only if the
    // parse state, the pending verb and the partial value live in the session between calls.
    for (std::size_t cut = 1; cut < c.from_server.size(); ++cut) {
      TelnetSession session = agreed_session();
      std::string out;
      std::deque<ReceivedByte> in;
      session.take_in(c.from_server.substr(0, cut), out, in);
      session.take_in(c.from_server.substr(cut), out, in);
      check_stream(c, in, out, " cut at " + std::to_string(cut));
    }
    TelnetSession session = agreed_session();
    std::string out;
    std::deque<ReceivedByte> in;
    // Cuts between all bytes at once, which also covers sequences spread over more than two reads.
    for (char b : c.from_server) session.take_in(std::string(1, b), out, in);
    check_stream(c, in, out, " byte by byte");
  }
}

TEST(TelnetSession, ModemStateFromNotifications) {
  TelnetSession session = agreed_session();
  std::string out;
  std::deque<ReceivedByte> in;
  pc::ModemInputs before = session.modem_inputs();
  EXPECT_TRUE(before.cts && before.dsr && before.dcd && !before.ri)
      << "no notification yet: a line without modem lines";
  struct Case {
    int state;
    bool cts, dsr, ri, dcd;
  };
  // 0x11 is CTS (0x10) plus a low bit that maps to no input and must be ignored; 0xC0 is RI (0x40)
  // plus DCD (0x80).
  const Case cases[] = {{0x00, false, false, false, false},
                        {0x30, true, true, false, false},
                        {0x11, true, false, false, false},
                        {0xC0, false, false, true, true},
                        {0xFF, true, true, true, true}};
  for (const Case& c : cases) {
    // Sent singly, 0xFF would pair with the IAC of the closing IAC SE and read as one data 255; SE
    // would then count as a value byte and the subnegotiation would stay open.
    std::string notify = c.state == 0xFF ? sb({107, 0xFF, 0xFF}) : sb({107, c.state});
    // The session is shared across the cases on purpose: each notification replaces the state
    // before it. After 0x30, the 0x11 must turn DSR off again.
    session.take_in(notify, out, in);
    pc::ModemInputs m = session.modem_inputs();
    EXPECT_EQ(m.cts, c.cts) << c.state;
    EXPECT_EQ(m.dsr, c.dsr) << c.state;
    EXPECT_EQ(m.ri, c.ri) << c.state;
    EXPECT_EQ(m.dcd, c.dcd) << c.state;
  }
  EXPECT_TRUE(session.modem_state_known());
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(out, "");
}

TEST(TelnetSession, ServerAcknowledgementsAndFlowSuspension) {
  TelnetSession session = agreed_session();
  std::string out;
  std::deque<ReceivedByte> in;
  // 0x0960 is 2400. The codes are the client's commands 1 to 4 plus 100, and the frame takes the
  // values although no request was noted.
  session.take_in(sb({101, 0, 0, 0x09, 0x60}) + sb({102, 7}) + sb({103, 3}) + sb({104, 2}), out,
                  in);
  EXPECT_EQ(session.server_frame().rate_bps, 2400u);
  EXPECT_EQ(session.server_frame().datasize, 7);
  EXPECT_EQ(session.server_frame().parity, parity_even);
  EXPECT_EQ(session.server_frame().stopsize, stopsize_2);
  EXPECT_EQ(session.rate_answers(), 0u) << "an answer sent unasked is not counted";
  session.note_rate_request();
  // Two answers arrive for one noted request. The second has nothing left to answer, so the count
  // stays level with the requests.
  session.take_in(sb({101, 0, 0, 0x09, 0x60}) + sb({101, 0, 0, 0x09, 0x60}), out, in);
  EXPECT_EQ(session.rate_answers(), 1u) << "one request, one answer";
  session.note_rate_request();
  // Three bytes are too few for a rate, so the frame keeps 2400. The answer still counts, because
  // the count shows how far the server has got through the connection, whatever rate it reports.
  session.take_in(sb({101, 0, 0, 0x09}), out, in);  // a short answer still counts
  EXPECT_EQ(session.rate_answers(), 2u);
  EXPECT_EQ(session.server_frame().rate_bps, 2400u);
  EXPECT_FALSE(session.suspended());
  session.take_in(sb({108}), out, in);
  EXPECT_TRUE(session.suspended());
  session.take_in(sb({109}), out, in);
  EXPECT_FALSE(session.suspended());
}

TEST(TelnetSession, OutsideBinaryCrNulIsABareCr) {
  TelnetSession session;  // the server never agreed to binary
  std::string out;
  std::deque<ReceivedByte> in;
  // Seven bytes in, six out: the NUL right after CR is dropped, CR LF passes whole, and the last
  // NUL follows LF, not CR, so it is data.
  session.take_in(bytes({'a', '\r', 0, 'b', '\r', '\n', 0}), out, in);
  EXPECT_EQ(hex(data_of(in)), hex(bytes({'a', '\r', 'b', '\r', '\n', 0})));
}

TEST(TelnetSession, AnOversizedSubnegotiationIsCutNotHeld) {
  TelnetSession session = agreed_session();
  std::string out;
  std::deque<ReceivedByte> in;
  std::string huge = bytes({iac, cmd_sb, 44, 107});
  huge += std::string(100000, 'z');
  huge += bytes({iac, cmd_se});
  // The closing IAC SE must still be recognised after the excess, or ok would be swallowed as more
  // of the value. The notification must not be shortened to its first byte either: z would then
  // pass for a modem state.
  session.take_in(huge + "ok", out, in);
  EXPECT_EQ(data_of(in), "ok");
  EXPECT_FALSE(session.modem_state_known()) << "a malformed notification is not taken";
}

}  // namespace
