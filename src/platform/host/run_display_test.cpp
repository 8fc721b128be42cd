// The held line's text: the reason and the time held, in minutes and
// seconds, with the hours in front from one hour on.
#include "platform/host/run_display.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

TEST(HeldText, SaysTheReasonAndTheTimeHeld) {
  using pc::internal::held_text;
  EXPECT_EQ(held_text("held by XOFF", 0), "held by XOFF 0:00");
  EXPECT_EQ(held_text("held by XOFF", 12 * ns_per_s), "held by XOFF 0:12");
  EXPECT_EQ(held_text("held by CTS", 605 * ns_per_s + ns_per_s - 1), "held by CTS 10:05");
  EXPECT_EQ(held_text("held by XOFF", 3723 * ns_per_s), "held by XOFF 1:02:03");
}

}  // namespace
