// The last bytes of a run on drivers a pty cannot play: an output queue that
// empties late or never, a transmitter drain that never ends, bytes refused
// with EAGAIN. What must hold: the settings found are given back only after
// the last byte has left whole (queue empty, then the driver's drain), only
// what is still held after the bound is discarded, and nothing hangs.
#include "platform/lines/tty/tty_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/lines/frame.h"
#include "platform/testing/recording_tty.h"

namespace {

using pc::test::RecordingTty;
using pc::test::ScriptedTtyLine;

constexpr std::int64_t ms = 1'000'000;

struct DetachCase {
  const char* name;
  std::int64_t byte_queued_ns;  // how long each byte stays in the driver's queue
  std::int64_t drain_ns;        // the driver's drain of its transmitter
  int refused_writes;           // writes of the last byte refused with EAGAIN
  bool drains;                  // the driver's drain is asked for
  bool flushes;                 // what is still held is discarded
  std::string sent;             // what the driver took
};

void PrintTo(const DetachCase& c, std::ostream* os) {
  *os << c.name;
}

class LastBytes : public ::testing::TestWithParam<DetachCase> {};

TEST_P(LastBytes, LeaveWholeBeforeTheSettingsFoundAreGivenBack) {
  const DetachCase& c = GetParam();
  ScriptedTtyLine s;
  s.tty.byte_queued_ns = c.byte_queued_ns;
  s.tty.drain_ns = c.drain_ns;
  termios found = s.tty.settings;
  ASSERT_EQ(s.attach(), "");
  s.line->configure({2400, 48, 7, 'E', 1});  // another rate and frame than found
  s.line->transmit('A');
  s.tty.clock_ns += 10 * ms;
  s.tty.refused_writes = c.refused_writes;
  s.line->transmit('B');
  std::int64_t start_ns = s.tty.clock_ns;
  s.line->detach();

  EXPECT_EQ(s.tty.written, c.sent);
  EXPECT_EQ(s.tty.count("drain_output"), c.drains ? 1 : 0);
  EXPECT_EQ(s.tty.count("flush_output"), c.flushes ? 1 : 0);
  int restore = s.tty.last("set_termios");
  EXPECT_GT(restore, s.tty.last("write"));
  EXPECT_GT(restore, s.tty.last("output_queue"));
  EXPECT_GT(restore, s.tty.last("drain_output"));
  EXPECT_GT(restore, s.tty.last("flush_output"));
  if (c.drains) {
    EXPECT_GT(s.tty.last("drain_output"), s.tty.last("output_queue"));
  }
  EXPECT_EQ(::cfgetospeed(&s.tty.settings), ::cfgetospeed(&found));
  EXPECT_EQ(s.tty.settings.c_cflag, found.c_cflag);
  EXPECT_TRUE(s.tty.released);
  EXPECT_LT(s.tty.clock_ns - start_ns, 1000 * ms);  // bounded: frames plus margins
}

INSTANTIATE_TEST_SUITE_P(
    Detach, LastBytes,
    ::testing::Values(
        DetachCase{"queue_empties_then_the_driver_drains", 3 * ms, 1 * ms, 0, true, false, "AB"},
        DetachCase{"drain_that_never_ends", 3 * ms, RecordingTty::never, 0, true, true, "AB"},
        DetachCase{"queue_held_by_flow_control", RecordingTty::never, 0, 0, false, true, "AB"},
        DetachCase{"byte_refused_with_eagain_then_taken", 0, 0, 3, true, false, "AB"},
        DetachCase{"byte_never_taken", 0, 0, 1'000'000, false, true, "A"}),
    [](const ::testing::TestParamInfo<DetachCase>& info) { return info.param.name; });

// A device that takes nothing more (a board that hangs, a USB device that
// stopped reading) behind a driver that counts whole buffers in its queue,
// as cdc-acm does: the run's end waits for the one byte in flight, not for
// the buffers the driver reports, then discards it and gives the port back.
struct StalledCase {
  const char* name;
  pc::LineSettings settings;
  int whole_buffers_bytes;
};

void PrintTo(const StalledCase& c, std::ostream* os) {
  *os << c.name;
}

class StalledDevice : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledDevice, EndOfRunWaitsForTheByteInFlightOnly) {
  const StalledCase& c = GetParam();
  ScriptedTtyLine s;
  s.tty.byte_queued_ns = RecordingTty::never;
  s.tty.whole_buffers_bytes = c.whole_buffers_bytes;
  termios found = s.tty.settings;
  ASSERT_EQ(s.attach(), "");
  s.line->configure(c.settings);
  s.line->transmit('A');
  EXPECT_FALSE(s.line->output_drained());
  s.tty.clock_ns += 5000 * ms;  // held long after its frame
  std::int64_t start_ns = s.tty.clock_ns;
  s.line->detach();

  std::int64_t frame_ns = pc::device_frame_ns(c.settings);
  EXPECT_LE(s.tty.clock_ns - start_ns, frame_ns + 300 * ms);
  EXPECT_EQ(s.tty.count("flush_output"), 1);
  EXPECT_GT(s.tty.last("set_termios"), s.tty.last("flush_output"));
  EXPECT_EQ(::cfgetospeed(&s.tty.settings), ::cfgetospeed(&found));
  EXPECT_TRUE(s.tty.released);
}

INSTANTIATE_TEST_SUITE_P(
    Detach, StalledDevice,
    ::testing::Values(StalledCase{"whole_buffers_at_9600", {9600, 12, 8, 'N', 1}, 10240},
                      StalledCase{"whole_buffers_at_300", {300, 384, 8, 'N', 1}, 10240},
                      StalledCase{"whole_buffers_at_110_7E2", {110, 1047, 7, 'E', 2}, 10240},
                      StalledCase{"bytes_at_300", {300, 384, 8, 'N', 1}, 0}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return info.param.name; });

TEST(Break, WaitsForTheLastByteToLeaveWholeFirst) {
  ScriptedTtyLine s;
  s.tty.byte_queued_ns = 5 * ms;
  ASSERT_EQ(s.attach(), "");
  s.line->configure({9600, 12, 8, 'N', 1});
  s.line->transmit('A');
  std::int64_t start_ns = s.tty.clock_ns;
  s.line->set_break(true);
  int brk = s.tty.last("set_break on");
  ASSERT_GE(brk, 0);
  EXPECT_LT(s.tty.last("drain_output"), brk);
  EXPECT_GE(s.tty.clock_ns - start_ns, 5 * ms);  // the queue emptied first
  EXPECT_EQ(s.tty.count("flush_output"), 0);

  s.line->set_break(false);  // ending a break waits for nothing
  EXPECT_EQ(s.tty.count("drain_output"), 1);
}

}  // namespace
