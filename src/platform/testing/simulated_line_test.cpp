// The simulated remote end on its own: timing of what it sends, what it
// hears and records, reply rules, modem changes, loss and detach.
#include "platform/testing/simulated_line.h"

#include <gtest/gtest.h>

#include "platform/lines/frame.h"
#include "platform/testing/test_support.h"

namespace pc {
namespace {

using test::ns_per_ms;

// The line's own clock in these tests: only at() moves it.
std::int64_t line_time_ns = 0;
std::int64_t line_time() {
  return line_time_ns;
}

// The remote and the line work on one Impl: what a test schedules through remote comes out of
// line.receive, and what line.transmit takes shows up in remote.received. A test moves the clock
// with at() before it looks.
class SimulatedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is a namespace variable, so the time an earlier test left would carry over without
    // this.
    line_time_ns = 0;
    impl.clock_ns = line_time;
    remote.impl = &impl;
    line.configure(settings_from_registers(12, 0x03));  // 9600 8N1
    // Comes after configure because it is worked out from the settings in force: ten bits per byte
    // at 9600 bit/s, about 1.04 ms.
    frame = frame_ns(line_settings());
  }
  LineSettings line_settings() { return remote.settings(); }
  void at(std::int64_t time_ns) { line_time_ns = time_ns; }
  std::string take_all() {
    std::string text;
    ReceivedByte byte;
    while (line.receive(byte)) text += static_cast<char>(byte.value);
    return text;
  }

  test::SimulatedRemote::Impl impl;
  test::SimulatedRemote remote;
  SimulatedLine line{impl};
  std::int64_t frame = 0;
};

TEST_F(SimulatedLineTest, SentBytesCompleteOneFrameAfterTheirStartBackToBack) {
  remote.send_at(1000, "abc");
  EXPECT_EQ(line.next_event_ns(), 1000 + frame);
  at(1000 + frame - 1);
  EXPECT_EQ(take_all(), "");
  at(1000 + frame);
  EXPECT_EQ(take_all(), "a");
  EXPECT_EQ(line.next_event_ns(), 1000 + 2 * frame);
  at(1000 + 3 * frame);
  EXPECT_EQ(take_all(), "bc");
  EXPECT_EQ(line.next_event_ns(), -1);
}

TEST_F(SimulatedLineTest, GapSpacesTheBytesAndErrorsComeWithTheirByte) {
  remote.send_at(0, "xy", 10 * ns_per_ms);
  remote.send_with_errors_at(1, 'p', lsr_parity_error);
  remote.break_at(2);
  // The three frames overlap: 'x' ends at frame, 'p' at frame + 1 and the break at frame + 2, so
  // bytes with start times of their own don't queue behind 'x'.
  at(frame + 2);
  ReceivedByte byte;
  ASSERT_TRUE(line.receive(byte));
  EXPECT_EQ(byte.value, 'x');
  ASSERT_TRUE(line.receive(byte));
  EXPECT_EQ(byte.value, 'p');
  EXPECT_EQ(byte.errors, lsr_parity_error);
  ASSERT_TRUE(line.receive(byte));
  EXPECT_EQ(byte.errors, lsr_break);
  EXPECT_FALSE(line.receive(byte));
  // The gap runs from start to start: 'y' starts 10 ms after 'x' and is complete one frame later.
  at(10 * ns_per_ms + frame);
  ASSERT_TRUE(line.receive(byte));
  EXPECT_EQ(byte.value, 'y');
}

TEST_F(SimulatedLineTest, TransmittedBytesAreHeardAtTheirFrameEndWithTheirSettings) {
  at(500);
  line.transmit('Q');
  EXPECT_FALSE(line.output_drained());
  EXPECT_TRUE(remote.received().empty());
  at(500 + frame);
  EXPECT_TRUE(line.output_drained());
  ASSERT_EQ(remote.received().size(), 1u);
  EXPECT_EQ(remote.received()[0].time_ns, 500 + frame);
  EXPECT_EQ(remote.received()[0].settings.rate_bps, 9600u);
  EXPECT_EQ(remote.received_text(), "Q");
}

TEST_F(SimulatedLineTest, ReplyRulesFireOnceInOrder) {
  remote.reply_when("AT\r", "OK\r", 5 * ns_per_ms);
  remote.reply_when("ATD\r", "CONNECT\r");
  std::int64_t t = 0;
  for (char c : std::string("AT\rAT\rATD\r")) {
    at(t);
    line.transmit(static_cast<std::uint8_t>(c));
    t += frame;
  }
  at(t);
  remote.received();  // the remote hears everything up to now
  const std::int64_t ok_heard = 3 * frame;
  // About 11.25 ms, when "OK\r" has just ended. The ten transmitted bytes end at about 10.42 ms,
  // so the first byte of "CONNECT\r" is complete only at about 11.46 ms and can't be in this take.
  at(ok_heard + 5 * ns_per_ms + 3 * frame);
  EXPECT_EQ(take_all(), "OK\r");
  at(t + 8 * frame);
  EXPECT_EQ(take_all(), "CONNECT\r");
  at(t + 100 * frame);
  EXPECT_EQ(take_all(), "");  // the second "AT\r" matched no rule of its own
}

TEST_F(SimulatedLineTest, ModemChangesSignalsLossAndDetach) {
  EXPECT_TRUE(line.modem_inputs().cts);
  remote.modem_at(100, ModemInputs{false, true, true, false});
  at(99);
  EXPECT_TRUE(line.modem_inputs().cts);
  at(100);
  ModemInputs now = line.modem_inputs();
  EXPECT_FALSE(now.cts);
  EXPECT_TRUE(now.ri);
  EXPECT_FALSE(now.dcd);

  at(200);
  EXPECT_TRUE(line.modem_outputs_found().dtr);  // a device the driver opened: DTR and RTS on
  EXPECT_TRUE(line.modem_outputs_found().rts);
  line.set_dtr(true);  // no change, no record
  line.set_dtr(false);
  line.set_break(true);
  at(300);
  line.set_break(false);
  // The three are DTR off, break on and break off; index 2 is the break's end.
  ASSERT_EQ(remote.signal_changes().size(), 3u);
  EXPECT_EQ(remote.signal_changes()[2].time_ns, 300);
  EXPECT_FALSE(remote.dtr());
  EXPECT_TRUE(remote.rts());

  // The clock stays at 300, before this byte's frame ends, so it is detach that brings it to the
  // remote.
  line.transmit('z');
  line.detach();
  EXPECT_TRUE(remote.detached());
  EXPECT_EQ(remote.received_text(), "z");  // what was written left before the line went back
}

TEST_F(SimulatedLineTest, LostDeviceFailsAtItsTimeAndDropsItsWire) {
  remote.send_at(0, "late");
  line.transmit('w');
  // Half a frame is before the first byte ends in either direction, so neither 'l' nor 'w' gets
  // across.
  remote.lose_device_at(frame / 2);
  EXPECT_EQ(line.next_event_ns(), frame / 2);
  at(frame / 2);
  // Output counts as drained though 'w' never arrived; a dead device leaves nothing to wait for.
  EXPECT_TRUE(line.output_drained());
  EXPECT_TRUE(line.failure().failed);
  EXPECT_EQ(line.failure().reason, "Input/output error");
  at(10 * frame);
  EXPECT_EQ(take_all(), "");
  EXPECT_EQ(remote.received_text(), "");
}

}  // namespace
}  // namespace pc
