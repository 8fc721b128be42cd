// Waiting for text ("m") and watching for it ("q") on the simulated line
// and the virtual clock: the window, the time-outs in whole seconds, the
// hour wrap of the clock, what a wait takes from the buffer, and receive
// errors.
#include "sequence/match_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "sequence/sequence_line_fixture.h"
#include "sequence/sequence_reader.h"

namespace sequence_test {
namespace {

class MatchText : public SequenceOnLine {
 protected:
  // Runs `text` with a watchdog on the virtual clock: a wait that never
  // ends is stopped by a SIGTERM `limit_s` seconds on and fails the test
  // instead of hanging it.
  bool run_within(std::string_view text, int limit_s) {
    pc::test::signal_at(pc::test::now_ns() + limit_s * ns_per_s, SIGTERM);
    try {
      return run(text);
    } catch (const pc::test::ProcessEnded& ended) {
      ADD_FAILURE() << "the wait was still running after " << limit_s << " s (signal "
                    << ended.signal << ")";
      return false;
    }
  }
};

TEST_F(MatchText, FindsTextThatArrivedBeforeTheSequenceStarted) {
  remote->send_at(start_ns, "READY>");
  pc::test::advance_ns(100 * ns_per_ms);
  double before_ms = now_ms();
  EXPECT_FALSE(run("m\"READY>\""));
  EXPECT_LE(elapsed_ms() - before_ms, wait_slack_ms);
}

TEST_F(MatchText, FindsAReplyThatArrivedDuringAPause) {
  remote->send_at(at_ms(500), "OK");
  EXPECT_FALSE(run("Pm\"OK\""));
  EXPECT_GE(elapsed_ms(), 2000);
  EXPECT_LE(elapsed_ms(), 2000 + clock_step_ms + wait_slack_ms);
}

TEST_F(MatchText, EndsAtTheCharacterThatCompletesTheText) {
  remote->send_at(at_ms(3000), "xxREADY>");
  EXPECT_FALSE(run("m\"READY>\""));
  EXPECT_GE(elapsed_ms(), 3000 + 8 * frame_ms);
  EXPECT_LE(elapsed_ms(), 3000 + 8 * frame_ms + wait_slack_ms);
}

// The window finds the text anywhere in the stream, byte for byte.
struct WindowCase {
  const char* name;
  std::string wanted;  // the sequence's string, as written
  std::string arriving;
  bool found;
};

std::ostream& operator<<(std::ostream& os, const WindowCase& c) {
  return os << c.name;
}

class MatchWindow : public SequenceOnLine, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(MatchWindow, ComparesTheLastCharactersWithTheText) {
  const WindowCase& c = GetParam();
  remote->send_at(at_ms(10), c.arriving);
  bool failed = run("M001m\"" + c.wanted + "\"");
  EXPECT_EQ(!failed, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Window, MatchWindow,
    ::testing::Values(WindowCase{"overlapping_start", "aab", "aaab", true},
                      WindowCase{"repeated_prefix", "abab", "abaabab", true},
                      WindowCase{"case_sensitive", "ok", "OK", false},
                      WindowCase{"all_eight_bits", "\\200", "\xc8", true},
                      WindowCase{"not_the_seven_bit_value", "\\200", "H", false},
                      WindowCase{"zero_byte", "a\\000b", std::string("a\0b", 3), true},
                      WindowCase{"split_by_another_character", "abc", "abxc", false},
                      WindowCase{"longest_connect_string", std::string(173 - 7, 'z'),
                                 "y" + std::string(173 - 7, 'z'), true}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(MatchText, CharactersAfterTheMatchStayForTheNextCommand) {
  remote->send_at(at_ms(10), "OKrest");
  pc::test::advance_ns(100 * ns_per_ms);
  EXPECT_FALSE(run("m\"OK\"M000em\"rest\""));
  EXPECT_EQ(out(), "rest");
}

TEST_F(MatchText, EmptyStringMatchesAtOnceTakingNothing) {
  remote->send_at(at_ms(10), "X");
  pc::test::advance_ns(100 * ns_per_ms);
  double before_ms = now_ms();
  EXPECT_FALSE(run("em\"\"M000m\"X\""));
  EXPECT_LE(elapsed_ms() - before_ms, wait_slack_ms);
  EXPECT_EQ(out(), "X");
}

TEST_F(MatchText, ZeroTimeoutFindsOnlyWhatIsAlreadyWaiting) {
  remote->send_at(at_ms(10), "A");
  remote->send_at(at_ms(300), "B");
  pc::test::advance_ns(100 * ns_per_ms);
  EXPECT_FALSE(run("M000m\"A\""));
  double before_ms = now_ms();
  EXPECT_TRUE(run("M000m\"B\""));
  EXPECT_LE(elapsed_ms() - before_ms, wait_slack_ms);
  EXPECT_EQ(out(), match_report("B"));
}

// A wait of timeout T ends between T - 1 and T seconds after it began,
// depending on how old the start reading of the clock was.
struct TimeoutCase {
  const char* name;
  const char* settings;
  int timeout_s;
  int start_hundredths;
};

std::ostream& operator<<(std::ostream& os, const TimeoutCase& c) {
  return os << c.name;
}

class MatchTimeout : public SequenceOnLine, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(MatchTimeout, LastsBetweenTimeoutLessOneAndTimeoutSeconds) {
  const TimeoutCase& c = GetParam();
  pc::test::set_time(12, 30, 0, c.start_hundredths);
  start_ns = pc::test::now_ns();
  EXPECT_TRUE(run(std::string(c.settings) + "m\"READY>\""));
  EXPECT_EQ(out(), match_report("READY>"));
  double lower_ms = c.timeout_s == 0 ? 0 : (c.timeout_s - 1) * 1000.0;
  EXPECT_GE(elapsed_ms(), lower_ms);
  EXPECT_LE(elapsed_ms(), c.timeout_s * 1000.0 + wait_slack_ms);
  // The whole seconds of the clock decide: the wait ends at the first
  // reading of start + T.
  EXPECT_NEAR(elapsed_ms(), c.timeout_s * 1000.0 - c.start_hundredths * 10.0, wait_slack_ms);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, MatchTimeout,
                         ::testing::Values(TimeoutCase{"zero", "M000", 0, 0},
                                           TimeoutCase{"one_early", "M001", 1, 0},
                                           TimeoutCase{"one_late", "M001", 1, 99},
                                           TimeoutCase{"initial_twenty", "", 20, 0},
                                           TimeoutCase{"initial_twenty_late", "", 20, 60},
                                           TimeoutCase{"longest", "M999", 999, 0},
                                           TimeoutCase{"longest_late", "M999", 999, 99}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                           return std::string(info.param.name);
                         });

// The clock's count within the hour goes from 3599 back to 0 during the
// wait; the wait still measures its time-out from its start.
TEST_F(MatchText, TimeoutRunsAcrossTheFullHour) {
  pc::test::set_time(12, 59, 55, 0);
  start_ns = pc::test::now_ns();
  EXPECT_TRUE(run_within("M010m\"X\"", 60));
  EXPECT_NEAR(elapsed_ms(), 10000, wait_slack_ms);
}

TEST_F(MatchText, MatchAfterTheFullHourIsFound) {
  pc::test::set_time(23, 59, 58, 50);
  start_ns = pc::test::now_ns();
  remote->send_at(at_ms(4000), "X");
  EXPECT_FALSE(run_within("M010m\"X\"", 60));
  EXPECT_GE(elapsed_ms(), 4000 + frame_ms);
  EXPECT_LE(elapsed_ms(), 4000 + frame_ms + wait_slack_ms);
}

TEST_F(MatchText, LongestTimeoutRunsAcrossTheFullHour) {
  pc::test::set_time(12, 59, 30, 0);
  start_ns = pc::test::now_ns();
  EXPECT_TRUE(run_within("M999m\"X\"", 2000));
  EXPECT_NEAR(elapsed_ms(), 999000, wait_slack_ms);
}

TEST_F(MatchText, FailedWaitHasTakenWhatItExamined) {
  remote->send_at(at_ms(100), "abc");
  EXPECT_TRUE(run("M001m\"Z\""));
  EXPECT_TRUE(run("M000m\"abc\""));
}

TEST_F(MatchText, ReportOfAFailedWaitWritesItsTextUnchanged) {
  EXPECT_TRUE(run("M000m\"OK\\r\\n\\\"\""));
  EXPECT_EQ(out(),
            "<<< ROVATEL: Failed to connect/disconnect: String \"OK\r\n\"\" could not be "
            "matched >>>\r\n");
}

// Receive errors end the wait with a communications report listing the
// errors of the status word that came with them.
struct LineErrorCase {
  const char* name;
  std::uint8_t errors;  // LSR error bits (lsr_parity_error, lsr_framing_error) of one received 'B';
                        // 0 for a break
  const char* listed;
};

std::ostream& operator<<(std::ostream& os, const LineErrorCase& c) {
  return os << c.name;
}

class MatchLineError : public SequenceOnLine,
                       public ::testing::WithParamInterface<LineErrorCase> {};

// "A" and then a "B" with the error: the text would have matched with it.
TEST_P(MatchLineError, EndsTheWaitWithTheErrorsOfThatTake) {
  const LineErrorCase& c = GetParam();
  remote->send_at(at_ms(100), "A");
  if (c.errors == 0) {
    remote->break_at(at_ms(200));
  } else {
    remote->send_with_errors_at(at_ms(200), 'B', c.errors);
  }
  remote->send_at(at_ms(300), "B");
  EXPECT_TRUE(run("em\"AB\"\"never\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), "A" + line_report(c.listed));
  EXPECT_LT(elapsed_ms(), 250);
}

INSTANTIATE_TEST_SUITE_P(
    LineErrors, MatchLineError,
    ::testing::Values(LineErrorCase{"parity", pc::lsr_parity_error, "Parity Error "},
                      LineErrorCase{"framing", pc::lsr_framing_error, "Framing Error "},
                      LineErrorCase{"overrun", pc::lsr_overrun, "Overrun Error "},
                      LineErrorCase{"parity_and_framing",
                                    pc::lsr_parity_error | pc::lsr_framing_error,
                                    "Parity Error Framing Error "},
                      LineErrorCase{"break", 0, "Break Detect "}),
    [](const ::testing::TestParamInfo<LineErrorCase>& info) {
      return std::string(info.param.name);
    });

// The remote talked during the file transfer until the buffer overflowed;
// the first take of the disconnect sequence reports it.
TEST_F(MatchText, OverflowPendingFromTheTransferFailsTheDisconnectWait) {
  remote->send_at(start_ns, std::string(receive_buffer_capacity - receive_data_offset + 1, 'x'));
  pc::test::advance_ns(5 * ns_per_s);
  EXPECT_TRUE(run_disconnect("m\"x\"\"A\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), "<<< ROVATEL: Communications Error: Receive Buffer Overflow  >>>\r\n");
}

// A burst that a pty or a device server hands over at once is taken at the
// line's rate, so 16 KB of it before the text a wait looks for overflow
// nothing; left untaken for longer than the buffer holds at that rate (a
// pause), it still overflows. At 115200 bit/s, so that 16 KB take 1.4 s.
struct BurstCase {
  const char* name;
  const char* sequence;
  bool overflow;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
  *os << c.name;
}

class BurstBeforeTheText : public MatchText, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstBeforeTheText, IsTakenAtTheLinesRate) {
  const BurstCase& c = GetParam();
  pc::out_byte(0x3FB, 0x83);  // divisor 1: 115200 bit/s, 8N1
  pc::out_byte(0x3F8, 1);
  pc::out_byte(0x3F9, 0);
  pc::out_byte(0x3FB, 0x03);
  pc::out_byte(0x3F9, 0x0D);
  const std::string burst(16 * 1024, 'x');
  remote->send_at(start_ns, burst + "READY", 1);  // all there within 17 us
  bool failed = run_within(c.sequence, 60);
  EXPECT_EQ(failed, c.overflow);
  EXPECT_EQ(out(), c.overflow ? line_report("Receive Buffer Overflow ") : "");
  if (!c.overflow) {
    const double line_ms = (burst.size() + 5) * 10 * 1000.0 / 115200;
    EXPECT_GE(elapsed_ms(), line_ms - 1.0);
    EXPECT_LE(elapsed_ms(), line_ms + wait_slack_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstBeforeTheText,
    ::testing::Values(BurstCase{"matched_while_it_comes", "M005m\"READY\"", false},
                      BurstCase{"left_untaken_through_a_pause", "D030M005m\"READY\"", true}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// With 7 data bits the eighth bit of what the remote sends is not part of
// the frame: a "READY" that comes with bit 7 set (a pty passes it through)
// is the "READY" the wait looks for.
TEST_F(MatchText, SevenBitFramesMatchTextSentWithTheEighthBitSet) {
  pc::out_byte(0x3FB, 0x02);  // 7N1
  std::string high;
  for (char c : std::string("xxREADY")) high.push_back(static_cast<char>(c | 0x80));
  remote->send_at(at_ms(100), high);
  EXPECT_FALSE(run_within("M002m\"READY\"", 10));
  EXPECT_EQ(out(), "");
}

// CTS or DSR changing after the overflow (as they do under DTR/CTS flow
// control) does not hide it: the disconnect sequence still reports it.
TEST_F(MatchText, OverflowFromTheTransferIsReportedAfterAModemChange) {
  remote->send_at(start_ns, std::string(receive_buffer_capacity - receive_data_offset + 1, 'x'));
  pc::ModemInputs cts_off;
  cts_off.cts = false;
  remote->modem_at(at_ms(4600), cts_off);  // after the 4092nd byte
  pc::test::advance_ns(5 * ns_per_s);
  EXPECT_TRUE(run_disconnect("f\"A\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), line_report("Receive Buffer Overflow "));
}

// A modem-line change reported with a received character is no error, and
// the character still counts: dropping it would lose received text.
TEST_F(MatchText, CharacterTakenWithAModemChangeIsEchoedAndMatched) {
  pc::ModemInputs dsr_off;
  dsr_off.dsr = false;
  remote->modem_at(at_ms(100), dsr_off);
  remote->send_at(at_ms(200), "OK");
  EXPECT_FALSE(run("eD005M001m\"OK\""));
  EXPECT_EQ(out(), "OK");
}

// A byte with a parity error after a modem-line change that no take has
// reported yet still ends the wait with the error.
TEST_F(MatchText, LineErrorAfterAModemChangeEndsTheWait) {
  pc::ModemInputs dsr_off;
  dsr_off.dsr = false;
  remote->modem_at(at_ms(100), dsr_off);
  remote->send_with_errors_at(at_ms(101), 'O', pc::lsr_parity_error);
  remote->send_at(at_ms(110), "K");
  EXPECT_TRUE(run("D003M001m\"OK\""));
  EXPECT_EQ(out(), line_report("Parity Error "));
}

// "q": watch for the first string; if it comes, display the second and end.
TEST_F(MatchText, WatchTakesItsWholeTimeWhenTheTextDoesNotCome) {
  EXPECT_FALSE(run("q\"ERROR\"\"refused\"\"A\""));
  EXPECT_EQ(sent(), "A");
  EXPECT_GE(elapsed_ms(), 4000);
  EXPECT_LE(elapsed_ms(), 5000 + wait_slack_ms);
  EXPECT_EQ(out(), "");
}

TEST_F(MatchText, WatchThatSeesItsTextShowsOnlyTheMessage) {
  remote->send_at(at_ms(1500), "xERRORy");
  EXPECT_TRUE(run("q\"ERROR\"\"Remote refused\"\"A\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), "Remote refused");
  EXPECT_GE(elapsed_ms(), 1500 + 6 * frame_ms);
  EXPECT_LE(elapsed_ms(), 1500 + 6 * frame_ms + wait_slack_ms);
}

TEST_F(MatchText, WatchForAnEmptyStringAlwaysSeesIt) {
  EXPECT_TRUE(run("q\"\"\"seen\\r\\n\"\"A\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), "seen\r\n");
  EXPECT_LT(elapsed_ms(), 2.0);
}

TEST_F(MatchText, WatchHasTakenEverythingItExamined) {
  remote->send_at(at_ms(200), "HELLO");
  EXPECT_TRUE(run("Q001q\"ERR\"\"\"M000m\"HELLO\""));
  EXPECT_EQ(out(), match_report("HELLO"));
}

TEST_F(MatchText, WatchEndsOnAReceiveErrorBeforeReadingItsMessage) {
  remote->send_with_errors_at(at_ms(200), 'E', pc::lsr_parity_error);
  EXPECT_TRUE(run("q\"E\"\"not shown\""));
  EXPECT_EQ(out(), line_report("Parity Error "));
}

}  // namespace
}  // namespace sequence_test
