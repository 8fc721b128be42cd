// Reading a run trace into what a replay plays: the expected bytes with
// their times, each answer anchored to the bytes before it (or, while the
// sender was held, to the action that held it), and the file bodies.
#include "replay_plan.h"

#include <gtest/gtest.h>

#include <sstream>

namespace replay {
namespace {

Plan plan_of(const std::string& text) {
  std::istringstream trace(text);
  Plan plan;
  std::string error;
  EXPECT_TRUE(read_plan(trace, plan, error)) << error;
  return plan;
}

TEST(ReplayPlan, AnchorsEachAnswerToTheBytesBeforeItAndTheRecordedDelay) {
  Plan plan = plan_of(
      "# ROVATEL run trace 1\n"
      "       100 OPEN COM1 /dev/pts/3\n"
      "       110 MODEM CTS=1 DSR=1 RI=0 DCD=1\n"
      "      1100 RX 2 5 6f 6b |ok|\n"
      "      2000 TX 3 2000 41 54 0d |AT.|\n"
      "      4500 RX 1 0 3e |>|\n"
      "      4600 RX_ERROR 00 framing,break\n"
      "      9000 EXIT 4\n");
  ASSERT_EQ(plan.expected.size(), 3u);
  EXPECT_EQ(plan.expected[1].value, 'T');
  EXPECT_EQ(plan.expected[1].time_us, 3000);  // inside the run's span
  EXPECT_EQ(plan.expected[2].time_us, 4000);
  ASSERT_EQ(plan.actions.size(), 4u);
  EXPECT_EQ(plan.actions[0].kind, ActionKind::modem);
  EXPECT_EQ(plan.actions[0].modem, pty_modem_state);
  EXPECT_EQ(plan.actions[1].bytes, "ok");
  EXPECT_EQ(plan.actions[1].anchor, 0u);
  EXPECT_EQ(plan.actions[1].delay_us, 1000);  // from the line's opening
  EXPECT_EQ(plan.actions[2].anchor, 3u);
  EXPECT_EQ(plan.actions[2].delay_us, 500);  // from the last byte of "AT\r"
  EXPECT_EQ(plan.actions[3].kind, ActionKind::line_error);
  EXPECT_EQ(plan.actions[3].bytes, std::string(1, '\0'));
  EXPECT_EQ(plan.actions[3].errors, 0x18);
  EXPECT_EQ(plan.exit_status, 4);
}

// A byte on its way when the XOFF came is not waited for by the XON: in a
// replay the sender may stop one byte earlier.
TEST(ReplayPlan, WhileTheSenderIsHeldAnswersFollowTheActionThatHeldIt) {
  Plan plan = plan_of(
      "       100 OPEN COM1 x\n"
      "      1000 TX 2 1000 61 62 |ab|\n"
      "      2100 RX 1 0 13 |.|\n"
      "      2200 TX 1 0 63 |c|\n"
      "      3200 FLOW_HELD XOFF\n"
      "      9100 RX 1 0 11 |.|\n"
      "      9200 FLOW_RELEASED XOFF 6000\n"
      "      9300 TX 1 0 64 |d|\n"
      "      9900 RX 1 0 21 |!|\n");
  ASSERT_EQ(plan.actions.size(), 3u);
  EXPECT_EQ(plan.actions[0].description, "XOFF");
  EXPECT_EQ(plan.actions[0].anchor, 2u);
  EXPECT_EQ(plan.actions[1].description, "XON");
  EXPECT_EQ(plan.actions[1].anchor, 2u);
  EXPECT_EQ(plan.actions[1].after_action, 0);
  EXPECT_EQ(plan.actions[1].delay_us, 7000);
  EXPECT_EQ(plan.actions[2].anchor, 4u);  // after the hold: bytes again
  EXPECT_EQ(plan.actions[2].after_action, -1);
  EXPECT_EQ(plan.actions[2].delay_us, 600);
}

TEST(ReplayPlan, FilesBackToBackAreOneBodyAndEmptyOnesNone) {
  Plan plan = plan_of(
      "         1 TX 1 0 3e |>|\n"
      "         2 FILE_START A.NC\n"
      "         3 TX 2 1 61 62 |ab|\n"
      "         4 FILE_END 2 1 whole\n"
      "         5 FILE_START B.NC\n"
      "         6 TX 1 0 63 |c|\n"
      "         7 FILE_END 1 1 whole\n"
      "         8 TX 1 0 04 |.|\n"
      "         9 FILE_START EMPTY\n"
      "        10 FILE_END 0 0 whole\n");
  ASSERT_EQ(plan.bodies.size(), 1u);
  EXPECT_EQ(plan.bodies[0].begin, 1u);
  EXPECT_EQ(plan.bodies[0].end, 4u);
  EXPECT_TRUE(plan.expected[3].in_body);
  EXPECT_FALSE(plan.expected[4].in_body);
}

// Every number is checked against what a trace can hold: counts past a
// run's 16 bytes (and those that wrap an index), spans and times past 100
// days or below 0, statuses past a byte.
TEST(ReplayPlan, ALineThatCannotBeReadIsNamed) {
  for (const char* text :
       {"12 TX 3 0 41 42 |AB|\n", "12 TX 1 0 4x |?|\n", "12 RX_ERROR 00\n", "twelve TX\n",
        "12 TX 18446744073709551614 0\n", "12 RX 18446744073709551615 0 41\n", "12 TX 17 0 41\n",
        "12 TX 0 0 |\n", "12 TX 2 9223372036854775807 41 42 |AB|\n", "12 RX 1 -5 41 |A|\n",
        "99999999999999999999 TX 1 0 41 |A|\n", "-3 TX 1 0 41 |A|\n", "12 EXIT 99999999999\n",
        "12 EXIT -1\n", "12 MODEM CTS=2\n", "12 RX_ERROR 00 framing,oops\n"}) {
    std::istringstream trace(std::string("# heading\n") + text);
    Plan plan;
    std::string error;
    EXPECT_FALSE(read_plan(trace, plan, error)) << text;
    EXPECT_EQ(error.rfind("line 2 can't be read: ", 0), 0u) << error;
  }
}

// An error shows the line's number and its start with every byte that
// could act on a terminal (ESC, C1, binary) as \xHH; a line longer than a
// trace's longest is refused without being read whole.
TEST(ReplayPlan, AnErrorShowsAPrintableExcerpt) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string long_tail(longest_line_chars, 'A');
  for (const Case& c : {
           Case{"5 MODEM \x1b]0;owned\x07\n", "line 2 can't be read: 5 MODEM \\x1B]0;owned\\x07"},
           Case{"5 TX 1 0 zz \x9b\xff\\\n", "line 2 can't be read: 5 TX 1 0 zz \\x9B\\xFF\\x5C"},
           Case{"5 TX 1 0 zz " + std::string(100, 'B') + "\n",
                "line 2 can't be read: 5 TX 1 0 zz " + std::string(48, 'B') + "..."},
           Case{"5 RX 1 0 41 |" + long_tail + "|\n",
                "line 2 is longer than a trace's lines (20000 characters)"},
       }) {
    std::istringstream trace("# heading\n" + c.text + "5 EXIT 0\n");
    Plan plan;
    std::string error;
    EXPECT_FALSE(read_plan(trace, plan, error));
    EXPECT_EQ(error, c.error);
  }
}

// The longest line a trace holds is still read.
TEST(ReplayPlan, TakesALineOfTheLongestLength) {
  std::string name(longest_line_chars - 23, 'n');
  Plan plan = plan_of("         5 FILE_START " + name + "\n         6 TX 1 0 41 |A|\n");
  EXPECT_EQ(plan.expected.size(), 1u);
}

}  // namespace
}  // namespace replay
