#include "serial/receive.h"

#include <gtest/gtest.h>

#include <string>

#include "serial/serial_test_fixture.h"

namespace {

using namespace serial_test;

class ReceiveTest : public SerialTest {};

std::string pattern(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}

// Enough virtual time for `count` bytes at 9600 bit/s, and a little more.
void pass_bytes(std::size_t count) {
  pc::test::advance_ns(static_cast<std::int64_t>(count + 2) * frame_9600_ns);
}

TEST_F(ReceiveTest, EmptyBufferGivesZeroAndStatusOne) {
  open(flow_none);
  pass_ms(10);
  Taken taken = take();
  EXPECT_EQ(taken.character, 0);
  EXPECT_EQ(taken.status, 0x0001);
}

TEST_F(ReceiveTest, BytesComeOutInArrivalOrderWithStatusZero) {
  open(flow_none);
  remote->send_at(ms_from_now(1), std::string("hel\0\xFFo", 6));
  pass_ms(20);
  EXPECT_EQ(fill_index(buffer), 5 + 6);
  for (char expected : std::string("hel\0\xFFo", 6)) {
    Taken taken = take();
    EXPECT_EQ(taken.character, static_cast<std::uint8_t>(expected));
    EXPECT_EQ(taken.status, 0);
  }
  EXPECT_EQ(take().status, 0x0001);
}

// With capacity 4096, 4091 untaken bytes fit (offsets 5 to 4095); the 4092nd
// empties the buffer and is its only byte, reported once with 0002h.
TEST_F(ReceiveTest, FullBufferHolds4091BytesAndThe4092ndEmptiesIt) {
  open(flow_none);
  const std::string sent = pattern(4091);
  remote->send_at(ms_from_now(1), sent);
  pass_bytes(sent.size());
  EXPECT_EQ(fill_index(buffer), 4096);
  EXPECT_EQ(buffer.bytes[0], 0);

  remote->send_at(ms_from_now(1), "!");
  pass_bytes(1);
  Taken taken = take();
  EXPECT_EQ(taken.character, '!');
  EXPECT_EQ(taken.status, 0x0002);
  taken = take();
  EXPECT_EQ(taken.character, 0);
  EXPECT_EQ(taken.status, 0x0001);
}

TEST_F(ReceiveTest, TakingAll4091BytesGivesThemBackInOrder) {
  open(flow_none);
  const std::string sent = pattern(4091);
  remote->send_at(ms_from_now(1), sent);
  pass_bytes(sent.size());
  EXPECT_EQ(take_all(), sent);
}

struct FlowCharCase {
  std::uint8_t flow_mode;
  bool stored;
};

// In mode "X" XON and XOFF go to last_flow_char and never into the buffer,
// also when it is full; in "N" and "D" they are data like any other byte.
TEST_F(ReceiveTest, XonAndXoffAreTakenOutOfTheStreamOnlyInModeX) {
  const FlowCharCase cases[] = {{'X', false}, {'N', true}, {'D', true}};
  for (const FlowCharCase& c : cases) {
    SCOPED_TRACE(c.flow_mode);
    reset_serial_state();
    open(c.flow_mode);
    remote->send_at(ms_from_now(1),
                    "a\x13"
                    "b\x11"
                    "c\x13");
    pass_bytes(6);
    EXPECT_EQ(take_all(), c.stored ? "a\x13"
                                     "b\x11"
                                     "c\x13"
                                   : "abc");
    EXPECT_EQ(serial_state.last_flow_char, c.stored ? 0x11 : 0x13);
    close_port();
  }
}

TEST_F(ReceiveTest, FlowCharsCauseNoOverflowOfAFullBufferInModeX) {
  open(flow_xon_xoff);
  const std::string sent = pattern(4091);
  remote->send_at(ms_from_now(1), sent + "\x13\x11\x13");
  pass_bytes(sent.size() + 3);
  EXPECT_EQ(serial_state.last_flow_char, 0x13);
  Taken taken = take();
  EXPECT_EQ(taken.character, 'A');
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(fill_index(buffer), 4095);
}

TEST_F(ReceiveTest, OtherBytesLeaveLastFlowCharAlone) {
  open(flow_xon_xoff);
  remote->send_at(ms_from_now(1), "\x13xyz\x12\x91\x93");
  pass_bytes(7);
  EXPECT_EQ(serial_state.last_flow_char, 0x13);
  EXPECT_EQ(take_all(), "xyz\x12\x91\x93");
}

// A parity error and then a framing error before any take: only the first
// event is reported, with the line status read at that event. Both bytes
// are still delivered.
TEST_F(ReceiveTest, OnlyTheFirstLineEventIsCaptured) {
  open(flow_none);
  remote->send_with_errors_at(ms_from_now(1), 'p', pc::lsr_parity_error);
  remote->send_with_errors_at(ms_from_now(5), 'f', pc::lsr_framing_error);
  pass_ms(10);
  EXPECT_EQ(buffer.bytes[0], 1);
  EXPECT_EQ(buffer.bytes[1] & pc::lsr_parity_error, pc::lsr_parity_error);
  EXPECT_EQ(buffer.bytes[1] & pc::lsr_framing_error, 0);
  Taken taken = take();
  EXPECT_EQ(taken.character, 'p');
  EXPECT_EQ(taken.status & status_errors, status_parity);
  EXPECT_EQ(taken.status & 0x00C0, 0x00C0);  // idle transmitter
  EXPECT_EQ(taken.status >> 8, buffer.bytes[2]);
  taken = take();
  EXPECT_EQ(taken.character, 'f');
  EXPECT_EQ(taken.status, 0);
}

// A line error after a modem-line change that has not been taken yet is
// added to it: the change alone is no error and must not hide the error.
// The modem status stays the one read at the change.
TEST_F(ReceiveTest, LineErrorAfterAModemChangeIsStillReported) {
  open(flow_none);
  pc::ModemInputs dsr_off;
  dsr_off.dsr = false;
  remote->modem_at(ms_from_now(1), dsr_off);
  remote->send_with_errors_at(ms_from_now(5), 'p', pc::lsr_parity_error);
  remote->send_with_errors_at(ms_from_now(10), 'f', pc::lsr_framing_error);
  pass_ms(15);
  Taken taken = take();
  EXPECT_EQ(taken.character, 'p');
  EXPECT_EQ(taken.status & status_errors, status_parity);
  EXPECT_EQ(taken.status >> 8, 0x92);  // DSR changed, with CTS and DCD on
  taken = take();
  EXPECT_EQ(taken.character, 'f');
  EXPECT_EQ(taken.status, 0);
}

struct LineErrorCase {
  std::uint8_t errors;
  std::uint16_t status_bits;
};

TEST_F(ReceiveTest, EachLineErrorReachesItsStatusBit) {
  const LineErrorCase cases[] = {
      {pc::lsr_overrun, status_overrun},
      {pc::lsr_parity_error, status_parity},
      {pc::lsr_framing_error, status_framing},
      {pc::lsr_parity_error | pc::lsr_framing_error, status_parity | status_framing}};
  open(flow_none);
  for (const LineErrorCase& c : cases) {
    SCOPED_TRACE(int{c.errors});
    remote->send_with_errors_at(ms_from_now(1), 'e', c.errors);
    pass_ms(5);
    Taken taken = take();
    EXPECT_EQ(taken.character, 'e');
    EXPECT_EQ(taken.status & status_errors, c.status_bits);
  }
}

TEST_F(ReceiveTest, BreakIsReportedWithBit5) {
  open(flow_none);
  remote->break_at(ms_from_now(1));
  pass_ms(20);
  std::uint16_t status = 0;
  for (Taken taken = take(); (taken.status & status_nothing_taken) == 0; taken = take()) {
    status |= taken.status;
  }
  status |= take().status;
  EXPECT_EQ(status & status_break, status_break);
}

// An overflow not yet reported stays beside a later event: with a line
// error both are reported, and a change of the modem lines alone (no error)
// does not hide the bytes that the overflow threw away. An overflow after
// an event replaces it.
struct OverflowAndEventCase {
  const char* name;
  bool event_first;
  bool line_error;  // a framing error, else DSR dropping
  std::uint16_t reported;
};

class OverflowAndEvent : public ReceiveTest,
                         public ::testing::WithParamInterface<OverflowAndEventCase> {};

TEST_P(OverflowAndEvent, BeforeATake) {
  const OverflowAndEventCase& c = GetParam();
  open(flow_none);
  auto send_event = [&] {
    if (c.line_error) {
      remote->send_with_errors_at(ms_from_now(1), 'x', pc::lsr_framing_error);
    } else {
      pc::ModemInputs dsr_off;
      dsr_off.dsr = false;
      remote->modem_at(ms_from_now(1), dsr_off);
    }
    pass_ms(5);
  };
  if (c.event_first) send_event();
  remote->send_at(ms_from_now(1), pattern(4092));
  pass_bytes(4092);
  if (!c.event_first) send_event();
  Taken taken = take();
  EXPECT_EQ(taken.status & (status_overflow | status_errors), c.reported);
  EXPECT_EQ(take().status & (status_overflow | status_errors), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, OverflowAndEvent,
                         ::testing::Values(OverflowAndEventCase{"overflow_then_line_error", false,
                                                                true,
                                                                status_overflow | status_framing},
                                           OverflowAndEventCase{"overflow_then_modem_change", false,
                                                                false, status_overflow},
                                           OverflowAndEventCase{"line_error_then_overflow", true,
                                                                true, status_overflow}),
                         [](const auto& info) { return std::string(info.param.name); });

// DSR dropping alone: the next take gives bit 0 (nothing received) and the
// modem status in bits 8 to 15, with the idle transmitter in bits 6 and 7.
TEST_F(ReceiveTest, ModemChangeAloneIsReportedEvenWithAnEmptyBuffer) {
  open(flow_none);
  pc::ModemInputs dsr_off;
  dsr_off.dsr = false;
  remote->modem_at(ms_from_now(1), dsr_off);
  pass_ms(5);
  Taken taken = take();
  EXPECT_EQ(taken.character, 0);
  // DSR changed (02h) with CTS (10h) and DCD (80h) on; THRE and TEMT.
  EXPECT_EQ(taken.status, 0x92C1);
  EXPECT_EQ(take().status, 0x0001);
}

TEST_F(ReceiveTest, EventIsReportedOnceWithTheByteTakenBesideIt) {
  open(flow_none);
  remote->send_at(ms_from_now(1), "ab");
  pc::ModemInputs cts_off;
  cts_off.cts = false;
  remote->modem_at(ms_from_now(10), cts_off);
  pass_ms(15);
  Taken taken = take();
  EXPECT_EQ(taken.character, 'a');
  EXPECT_EQ(taken.status, 0xA1C0);  // CTS changed, DSR and DCD on, idle transmitter
  taken = take();
  EXPECT_EQ(taken.character, 'b');
  EXPECT_EQ(taken.status, 0);
}

}  // namespace
