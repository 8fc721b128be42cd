#include "serial/send.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "serial/serial_test_fixture.h"

namespace {

using namespace serial_test;
using pc::test::SignalChange;

class SendTest : public SerialTest {
 protected:
  void send_text(std::string_view text) {
    for (char c : text) send_byte(static_cast<std::uint8_t>(c));
  }
  // Lets the byte still on the line arrive.
  void finish_line() { pass_ms(5); }
  std::int64_t arrival_ns(std::size_t index) const { return remote->received().at(index).time_ns; }
  void set_modem(bool cts, bool dsr, std::int64_t at_ns) {
    pc::ModemInputs inputs;
    inputs.cts = cts;
    inputs.dsr = dsr;
    remote->modem_at(at_ns, inputs);
  }
};

// Mode "N": bytes leave whatever last_flow_char, CTS and DSR say.
TEST_F(SendTest, ModeNIgnoresXoffCtsAndDsr) {
  open(flow_none);
  set_modem(false, false, pc::test::now_ns());
  remote->send_at(ms_from_now(0), "\x13");
  pass_ms(2);
  serial_state.last_flow_char = xoff;
  send_text("abc");
  finish_line();
  EXPECT_EQ(remote->received_text(), "abc");
  EXPECT_EQ(take_all(), "\x13");  // an XOFF is plain data in mode "N"
}

struct RateCase {
  std::uint8_t divisor;
  std::int64_t frame_ns;
};

// One byte at a time: each waits until the previous one has fully left, so
// bytes follow each other exactly one frame apart.
TEST_F(SendTest, BytesLeaveOneFrameApartAtTheRate) {
  const RateCase cases[] = {{12, 10 * pc::test::ns_per_s / 9600},
                            {48, 10 * pc::test::ns_per_s / 2400},
                            {96, 10 * pc::test::ns_per_s / 1200}};
  open(flow_xon_xoff);
  for (const RateCase& c : cases) {
    SCOPED_TRACE(int{c.divisor});
    pc::out_byte(com1_lcr, 0x83);
    pc::out_byte(com1_data, c.divisor);
    pc::out_byte(com1_ier, 0);
    pc::out_byte(com1_lcr, 0x03);
    pc::out_byte(com1_ier, 0x0D);
    std::size_t first = remote->received().size();
    std::int64_t start_ns = pc::test::now_ns();
    send_text("0123456789");
    pc::test::advance_ns(2 * c.frame_ns);
    ASSERT_EQ(remote->received().size(), first + 10);
    EXPECT_NEAR(arrival_ns(first) - start_ns, c.frame_ns, c.frame_ns / 100);
    for (std::size_t i = first + 1; i < first + 10; ++i) {
      EXPECT_NEAR(arrival_ns(i) - arrival_ns(i - 1), c.frame_ns, c.frame_ns / 100);
    }
  }
}

// Mode "X": an XOFF from the remote stops the line within one byte, the XON
// resumes it, nothing is lost and neither character reaches the buffer.
TEST_F(SendTest, ModeXStopsAtXoffAndResumesAtXon) {
  open(flow_xon_xoff);
  const std::int64_t start_ns = pc::test::now_ns();
  const std::int64_t xoff_heard_ns = start_ns + 5 * pc::test::ns_per_ms + frame_9600_ns;
  const std::int64_t xon_heard_ns = start_ns + 50 * pc::test::ns_per_ms + frame_9600_ns;
  remote->send_at(start_ns + 5 * pc::test::ns_per_ms, "\x13");
  remote->send_at(start_ns + 50 * pc::test::ns_per_ms, "\x11");
  const std::string text = "The quick brown fox jumps over";
  send_text(text);
  finish_line();
  EXPECT_EQ(remote->received_text(), text);
  std::size_t before_xon = 0;
  for (const auto& byte : remote->received()) {
    if (byte.time_ns < xon_heard_ns) {
      ++before_xon;
      EXPECT_LE(byte.time_ns, xoff_heard_ns + frame_9600_ns + frame_9600_ns / 100);
    } else {
      EXPECT_GE(byte.time_ns, xon_heard_ns + frame_9600_ns - frame_9600_ns / 100);
    }
  }
  EXPECT_GE(before_xon, 4u);  // the first bytes left at once
  EXPECT_LT(before_xon, text.size());
  EXPECT_EQ(take().status, 0x0001);
}

// A remote that hands over a backlog at once (a pty, a device server) and
// then its XOFF: the bytes received wait in the line to be taken at the
// line's rate, but the XOFF does not wait behind them. It arrives with every
// byte before it at once, in order, and the line stops within one byte.
TEST_F(SendTest, ModeXStopsAtAnXoffBehindABacklog) {
  open(flow_xon_xoff);
  const std::int64_t start_ns = pc::test::now_ns();
  const std::string backlog(3000, 'x');
  remote->send_at(start_ns + 5 * pc::test::ns_per_ms, backlog + "\x13", 1);
  const std::int64_t xoff_heard_ns = start_ns + 5 * pc::test::ns_per_ms + frame_9600_ns + 3000;
  const std::int64_t xon_sent_ns = start_ns + 50 * pc::test::ns_per_ms;
  remote->send_at(xon_sent_ns, "\x11");
  const std::string text = "The quick brown fox jumps over";
  send_text(text);
  finish_line();
  EXPECT_EQ(remote->received_text(), text);
  std::size_t after_xoff = 0;
  for (const auto& byte : remote->received()) {
    if (byte.time_ns > xoff_heard_ns + frame_9600_ns && byte.time_ns < xon_sent_ns) ++after_xoff;
  }
  EXPECT_LE(after_xoff, 1u);
  EXPECT_EQ(take_all(), backlog);  // nothing lost, the XON and XOFF not stored
}

TEST_F(SendTest, ModeXSendsAtOnceAtTheStartOfARun) {
  open(flow_xon_xoff);
  const std::int64_t start_ns = pc::test::now_ns();
  send_byte('s');
  finish_line();
  ASSERT_EQ(remote->received_text(), "s");
  EXPECT_NEAR(arrival_ns(0) - start_ns, frame_9600_ns, frame_9600_ns / 100);
}

struct ModemCase {
  const char* name;
  bool cts;
  bool dsr;
};

class ModeD : public SendTest, public ::testing::WithParamInterface<ModemCase> {};

// Mode "D": nothing leaves until CTS and DSR are both on; meanwhile DTR and
// RTS are held on, also after the run dropped them.
TEST_P(ModeD, WaitsForCtsAndDsrHoldingDtrAndRtsOn) {
  const ModemCase& c = GetParam();
  open(flow_dtr_cts);
  set_modem(c.cts, c.dsr, pc::test::now_ns());
  pass_ms(1);
  pc::out_byte(com1_mcr, 0x08);  // DTR and RTS dropped, OUT2 kept
  EXPECT_FALSE(remote->dtr());
  const std::size_t changes_before = remote->signal_changes().size();
  const std::int64_t start_ns = pc::test::now_ns();
  const std::int64_t ready_ns = start_ns + 100 * pc::test::ns_per_ms;
  set_modem(true, true, ready_ns);
  send_byte('d');
  finish_line();
  ASSERT_EQ(remote->received_text(), "d");
  EXPECT_GE(arrival_ns(0), ready_ns + frame_9600_ns - frame_9600_ns / 100);
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x0B);
  // DTR and RTS came back at once and stayed on through the wait.
  bool dtr_on = false;
  bool rts_on = false;
  const auto& changes = remote->signal_changes();
  for (std::size_t i = changes_before; i < changes.size(); ++i) {
    const SignalChange& change = changes[i];
    EXPECT_TRUE(change.on) << change.signal;
    EXPECT_LT(change.time_ns, start_ns + pc::test::ns_per_ms);
    if (change.signal == 'D') dtr_on = true;
    if (change.signal == 'R') rts_on = true;
  }
  EXPECT_TRUE(dtr_on);
  EXPECT_TRUE(rts_on);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ModeD,
                         ::testing::Values(ModemCase{"cts_only", true, false},
                                           ModemCase{"dsr_only", false, true},
                                           ModemCase{"neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two line controls of a sequence: set_dtr drives MCR bit 0 (DTR on for
// an odd argument), set_break LCR bit 6 (a break for an odd one). Only bit
// 0 of the argument counts: 2 acts as 0 and 3 as 1.
struct ControlCase {
  const char* name;
  void (*set)(std::uint16_t argument);
  std::uint16_t port;
  std::uint8_t bit;
  std::uint8_t others;  // the register's other bits, left as they are
  bool on_when_odd;
  bool (*remote_shows)(const pc::test::SimulatedRemote& remote);
};

class LineControl : public SendTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(LineControl, ChangesOnlyItsBitByBit0OfTheArgument) {
  const ControlCase& c = GetParam();
  open(flow_none);
  for (std::uint16_t argument : {0, 1, 2, 3, 0xFFFE, 0x0101}) {
    SCOPED_TRACE(argument);
    c.set(argument);
    bool on = ((argument & 1) != 0) == c.on_when_odd;
    EXPECT_EQ(pc::in_byte(c.port), c.others | (on ? c.bit : 0));
    EXPECT_EQ(c.remote_shows(*remote), on);
    EXPECT_TRUE(remote->rts());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, LineControl,
    ::testing::Values(ControlCase{"dtr", set_dtr, com1_mcr, pc::mcr_dtr, pc::mcr_rts | pc::mcr_out2,
                                  true, [](const pc::test::SimulatedRemote& r) { return r.dtr(); }},
                      ControlCase{"break", set_break, com1_lcr, pc::lcr_break, 0x03, true,
                                  [](const pc::test::SimulatedRemote& r) { return r.in_break(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A DTR drop or a break never cuts into the last byte sent: the change takes
// place once that byte has fully left.
TEST_F(SendTest, DtrAndBreakWaitUntilTheLastByteHasLeft) {
  open(flow_none);
  send_text("ab");
  set_dtr(0);
  send_byte('c');
  set_break(1);
  set_break(0);
  set_dtr(1);
  ASSERT_EQ(remote->received().size(), 3u);
  std::int64_t drop_ns = -1;
  std::int64_t break_ns = -1;
  for (const SignalChange& change : remote->signal_changes()) {
    if (change.signal == 'D' && !change.on) drop_ns = change.time_ns;
    if (change.signal == 'B' && change.on) break_ns = change.time_ns;
  }
  EXPECT_GE(drop_ns, arrival_ns(1));
  EXPECT_LT(drop_ns, arrival_ns(2));
  EXPECT_GE(break_ns, arrival_ns(2));
}

}  // namespace
