#include "dos/timed_waits.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/testing/test_support.h"

namespace {

using pc::test::now_ns;
using pc::test::ns_per_ms;
using pc::test::ns_per_s;

struct WaitCase {
  const char* name;
  int hours, minutes, seconds, hundredths;
  std::uint16_t tenths;
};

class TimedWaits : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override { pc::test::reset_machine(); }
};

// A wait lasts its n tenths, up to one step of the clock (a hundredth) more,
// wherever it starts: across the end of a second, minute, hour or day.
TEST_P(TimedWaits, LastsItsTenthsAcrossEveryWrap) {
  const WaitCase& c = GetParam();
  pc::test::set_time(c.hours, c.minutes, c.seconds, c.hundredths);
  std::int64_t start_ns = now_ns();
  wait_tenths(c.tenths);
  std::int64_t elapsed_ns = now_ns() - start_ns;
  if (elapsed_ns < 0) elapsed_ns += 24 * 3600 * ns_per_s;  // the day wrapped
  EXPECT_GE(elapsed_ns, c.tenths * 100 * ns_per_ms - 10 * ns_per_ms);
  EXPECT_LE(elapsed_ns, c.tenths * 100 * ns_per_ms + 10 * ns_per_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Wraps, TimedWaits,
    ::testing::Values(WaitCase{"zero", 12, 0, 0, 50, 0}, WaitCase{"second", 12, 0, 0, 95, 1},
                      WaitCase{"minute", 12, 0, 59, 95, 2}, WaitCase{"hour", 12, 59, 59, 95, 3},
                      WaitCase{"day", 23, 59, 59, 95, 5}, WaitCase{"pause_p", 12, 0, 0, 0, 5},
                      WaitCase{"longest", 23, 59, 30, 0, 999}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(ClockSeconds, CountsWithinTheHourAndWrapsAtTheFullHour) {
  pc::test::reset_machine();
  pc::test::set_time(13, 59, 59, 0);
  EXPECT_EQ(clock_seconds(), 3599);
  pc::test::advance_ns(ns_per_s);
  EXPECT_EQ(clock_seconds(), 0);
  pc::test::set_time(7, 12, 34, 99);
  EXPECT_EQ(clock_seconds(), 12 * 60 + 34);
}

// A Ctrl-C that arrives during a wait is noticed at the next platform call:
// the default interrupt 23h handler ends the process by that signal.
TEST(TimedWaitsSignals, SigintDuringAWaitEndsTheProcessPromptly) {
  pc::test::reset_machine();
  std::int64_t start_ns = now_ns();
  pc::test::signal_at(start_ns + ns_per_s, SIGINT);
  try {
    wait_tenths(50);
    FAIL() << "the wait ran to its end";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.signal, SIGINT);
  }
  std::int64_t noticed_after_ns = now_ns() - start_ns;
  EXPECT_GE(noticed_after_ns, ns_per_s);
  EXPECT_LT(noticed_after_ns, ns_per_s + 50 * ns_per_ms);
}

}  // namespace
