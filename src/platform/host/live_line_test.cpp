// The live line's words: the hold's clock in minutes and seconds with the
// hours in front from one hour on, and where the hold goes when the
// terminal is too narrow for the progress and the hold together.
#include "platform/host/live_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

TEST(HeldText, SaysTheReasonAndTheTimeHeld) {
  using pc::internal::held_text;
  EXPECT_EQ(held_text("held by XOFF", 0), "held by XOFF 0:00");
  EXPECT_EQ(held_text("held by XOFF", 12 * ns_per_s), "held by XOFF 0:12");
  EXPECT_EQ(held_text("held by CTS", 605 * ns_per_s + ns_per_s - 1), "held by CTS 10:05");
  EXPECT_EQ(held_text("held by XOFF", 3723 * ns_per_s), "held by XOFF 1:02:03");
}

struct ShownCase {
  const char* name;
  const char* live;
  const char* subject;
  const char* held;
  std::size_t room;
  const char* shown;
};

class LiveLineShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(LiveLineShown, PutsTheHoldAfterTheProgressWhereBothFit) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(pc::internal::live_line_shown(c.live, c.subject, c.held, c.room), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveLineShown,
    ::testing::Values(
        ShownCase{"NoHold", "A: 5 bytes, 1 bytes/s", "A", "", 79, "A: 5 bytes, 1 bytes/s"},
        ShownCase{"BothFit", "A: 5 bytes, 1 bytes/s", "A", "held by XOFF 0:01", 79,
                  "A: 5 bytes, 1 bytes/s, held by XOFF 0:01"},
        ShownCase{"TooNarrow", "A: 5 bytes, 1 bytes/s", "A", "held by XOFF 0:01", 30,
                  "A: held by XOFF 0:01"},
        ShownCase{"TooNarrowWithoutAName", "5 bytes", "", "held by XOFF 0:01", 10,
                  "5 bytes, held by XOFF 0:01"},
        ShownCase{"NoProgressYet", "", "A", "held by CTS 0:04", 79, "A: held by CTS 0:04"},
        ShownCase{"Alone", "", "", "held by CTS 0:04", 79, "held by CTS 0:04"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
