// A signal in the middle of a sequence command that holds a line signal (a
// break, DTR dropped) or waits: on the simulated line, the run ends by the
// signal with DTR, RTS and break as they were before the port was opened,
// and the line given back.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "config/config_block.h"
#include "counted_string.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"
#include "sequence/run_sequence.h"
#include "serial/ctrl_break.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/receive_buffer.h"

namespace {

using pc::test::ns_per_ms;

struct HeldCase {
  const char* name;
  const char* sequence;
  int signal_number;
  char held = 0;  // the line signal the command holds: 'B' break, 'D' DTR dropped
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalOnLine : public ::testing::TestWithParam<HeldCase> {
 protected:
  void SetUp() override { saved_ = config_block; }
  void TearDown() override { config_block = saved_; }

 private:
  ConfigBlock saved_{};
};

TEST_P(SignalOnLine, EndsByTheSignalWithTheLineSignalsAsFound) {
  const HeldCase& c = GetParam();
  fuzz::fresh_program_state();
  config_block.flow_control = 'N';
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(1);
  static ReceiveBuffer buffer;
  set_line_parameters();
  bool dtr_before = remote.dtr(), rts_before = remote.rts();
  ASSERT_FALSE(remote.in_break());
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  install_break_handler();
  // Within the hold or the wait: every command below lasts at least 500 ms.
  std::int64_t signal_ns = pc::test::now_ns() + 250 * ns_per_ms;
  pc::test::signal_at(signal_ns, c.signal_number);
  CountedString<connect_capacity> text;
  assign(text, c.sequence);
  bool failed = false;
  try {
    run_sequence(text, failed);
    FAIL() << "the sequence ran to its end";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.signal, c.signal_number);
  }
  EXPECT_TRUE(remote.detached());
  EXPECT_FALSE(remote.in_break());
  EXPECT_EQ(remote.dtr(), dtr_before);
  EXPECT_EQ(remote.rts(), rts_before);
  if (c.held != 0) {
    // The hold began before the signal and was ended by the give-back, not
    // by the command's own end seconds later.
    bool held_at_signal = false;
    bool released_at_signal = false;
    bool hold_level = c.held == 'B';
    for (const pc::test::SignalChange& change : remote.signal_changes()) {
      if (change.signal != c.held) continue;
      if (change.on == hold_level && change.time_ns < signal_ns) held_at_signal = true;
      if (change.on != hold_level && change.time_ns >= signal_ns &&
          change.time_ns < signal_ns + 50 * ns_per_ms) {
        released_at_signal = true;
      }
    }
    EXPECT_TRUE(held_at_signal);
    EXPECT_TRUE(released_at_signal || (c.held == 'D' && !dtr_before));
  }
}

INSTANTIATE_TEST_SUITE_P(Held, SignalOnLine,
                         ::testing::Values(HeldCase{"break_int", "B050b", SIGINT, 'B'},
                                           HeldCase{"break_term", "B050b", SIGTERM, 'B'},
                                           HeldCase{"break_hup", "B050b", SIGHUP, 'B'},
                                           HeldCase{"dtr_dropped_int", "T050t", SIGINT, 'D'},
                                           HeldCase{"dtr_dropped_hup", "T050t", SIGHUP, 'D'},
                                           HeldCase{"pause_term", "D050", SIGTERM},
                                           HeldCase{"match_int", "M005m\"NEVER\"", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
