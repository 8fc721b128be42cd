// The data's pacing on the simulated line and the virtual clock: where the
// line sequence runs in files and in standard input, what a failed one
// does to the rest of the run, and the gap after each character.
#include "driver/data_pacing.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/driver_fixture.h"
#include "platform/testing/terminal_screen.h"

namespace driver_test {
namespace {

using pc::test::ns_per_ms;
using pc::test::ns_per_s;

using Pacing = WholeRun;

// The line sequence sends "|": where it stands in what reached the line is
// where it ran.
struct LineEndCase {
  const char* name;
  bool from_stdin;
  std::string data;
  std::string sent;
};

class LineEnds : public Pacing, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, RunTheLineSequenceOnceEach) {
  const LineEndCase& c = GetParam();
  if (c.from_stdin) {
    pc::test::set_stdin(c.data);
    run(" -l\"|\"");
  } else {
    write_file("DATA.TXT", c.data);
    run(" -l\"|\" DATA.TXT");
  }
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Data, LineEnds,
    ::testing::Values(LineEndCase{"LineFeeds", false, "a\nb\n", "a\n|b\n|"},
                      LineEndCase{"CrLfCountsOnceAfterItsLf", false, "a\r\nb", "a\r\n|b"},
                      LineEndCase{"LoneReturns", false, "a\rb\r", "a\r|b\r|"},
                      LineEndCase{"ReturnBeforeCrLf", false, "a\r\r\n\n", "a\r|\r\n|\n|"},
                      LineEndCase{"NoLineEnd", false, "ab", "ab"},
                      LineEndCase{"StandardInputAfterItsBlank", true, "a\r\nb\n", "a |b |"},
                      LineEndCase{"StandardInputLastLineWithoutEnd", true, "a\nb", "a |b |"},
                      LineEndCase{"StandardInputLoneReturn", true, "a\rb\x1A", "a\r|b |"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

TEST_F(Pacing, APromptThatCameWhileTheLineWentOutIsMatchedAtOnce) {
  write_file("R.CFG", "one\ntwo\n");
  remote->reply_when("o", "#");  // during the first line, and during the second
  remote->reply_when("tw", "#");
  run(" -lM000m\"#\" R.CFG");
  EXPECT_EQ(exit_status, status_success) << out();
  EXPECT_EQ(remote->received_text(), "one\ntwo\n");
}

// A prompt that comes after the first line only (echoed under -v): the
// second line's sequence fails, nothing more of the data goes out (not the third line,
// not the next file), the disconnect sequence runs, and the status is 8
// whatever it did.
struct FailureCase {
  const char* name;
  const char* disconnect;
  std::string disconnect_report;
};

class FailedLineSequence : public Pacing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedLineSequence, StopsTheDataAndEndsWithEight) {
  write_file("R.CFG", "one\ntwo\nthree\n");
  write_file("S.CFG", "four\n");
  remote->reply_when("one\n", "#", 5 * ns_per_ms);
  run(std::string(" -v -lM002m\"#\" -d") + GetParam().disconnect + " R.CFG S.CFG");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  EXPECT_EQ(remote->received_text(), "one\ntwo\nBYE");
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: R.CFG - #\r\n"
            "<<< ROVATEL: Line sequence failed after line 2 of R.CFG: \"#\" did not come within "
            "2 s, the device sent nothing; the rest of the data was not sent >>>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n" +
                GetParam().disconnect_report);
}

INSTANTIATE_TEST_SUITE_P(
    Disconnect, FailedLineSequence,
    ::testing::Values(FailureCase{"Succeeds", "\"BYE\"", "<ROVATEL: Disconnected>\r\n"},
                      FailureCase{"Fails", "\"BYE\"M001m\"NEVER\"",
                                  "<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" "
                                  "could not be matched >>>\r\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Pacing, StandardInputIsNamedInTheReportAndItsRestIsNotRead) {
  remote->reply_when("one ", "!");
  pc::test::set_stdin("one\ntwo\n");
  run(" -lQ001q\"!\"\"refused\\r\\n\"");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  EXPECT_EQ(remote->received_text(), "one ");
  EXPECT_EQ(out(),
            "refused\r\n<<< ROVATEL: Line sequence failed after line 1 of standard input: the "
            "device sent \"!\"; the rest of the data was not sent >>>\r\n");
}

// A device that answers each line with "ok" and one of them with an error:
// the one report of the line sequence names the line and shows the
// device's last line; with the error text it comes at once, not after the
// match time.
struct AnswerCase {
  const char* name;
  const char* error_text;  // -e's value; "" for none
  std::string second_answer;
  std::string reason;
  double at_most_s;  // virtual seconds the run may take
};

class DeviceAnswers : public Pacing, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DeviceAnswers, AreShownInTheLineSequenceReport) {
  const AnswerCase& c = GetParam();
  write_file("JOB.NC", "G0 X1\nG0 X2\nG0 X3\n");
  remote->reply_when("X1\n", "ok\r\n", 2 * ns_per_ms);
  remote->reply_when("X2\n", c.second_answer, 2 * ns_per_ms);
  std::int64_t start_ns = pc::test::now_ns();
  run(std::string(c.error_text[0] != 0 ? " -e" : "") + c.error_text + " -lM005m\"ok\" JOB.NC");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  EXPECT_EQ(sent(), "G0 X1\nG0 X2\n");
  EXPECT_EQ(out(), "<<< ROVATEL: Line sequence failed after line 2 of JOB.NC: " + c.reason +
                       "; the rest of the data was not sent >>>\r\n");
  EXPECT_LE(static_cast<double>(pc::test::now_ns() - start_ns) / ns_per_s, c.at_most_s);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, DeviceAnswers,
    ::testing::Values(
        AnswerCase{"ErrorTextEndsTheWaitAtOnce", "error", "error:20\r\n",
                   "the device sent \"error:20\"", 0.5},
        AnswerCase{"ErrorTextWithoutLineEndStillShown", "error", "error:9",
                   "the device sent \"error:9\"", 0.5},
        AnswerCase{"WithoutErrorTextTheWaitRunsOut", "", "error:20\r\n",
                   "\"ok\" did not come within 5 s, the device sent \"error:20\"", 6},
        AnswerCase{"ControlBytesEscaped", "", "\x1b[1m\"x\"\\\x01\r\n",
                   "\"ok\" did not come within 5 s, the device sent \"\\e[1m\\\"x\\\"\\\\\\001\"",
                   6},
        AnswerCase{
            "ALongLineCutAtEighty", "", std::string(100, 'x') + "\r\n",
            "\"ok\" did not come within 5 s, the device sent \"" + std::string(77, 'x') + "...\"",
            6},
        AnswerCase{"AnEmptyLineLeavesTheOneBefore", "", "busy\r\n\r\n",
                   "\"ok\" did not come within 5 s, the device sent \"busy\"", 6},
        AnswerCase{"NothingSent", "", "", "\"ok\" did not come within 5 s, the device sent nothing",
                   6}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The error text may come inside the line that also holds the awaited text,
// and in a flush: either way the sequence fails. It never fails a connect
// or disconnect sequence.
TEST_F(Pacing, ErrorTextCountsInAFlushButNotInTheConnectSequence) {
  write_file("JOB.NC", "a\nb\n");
  remote->reply_when("go", "ALARM:1\r\nready", 2 * ns_per_ms);
  remote->reply_when("a\n", "ALARM:2\r\n", 2 * ns_per_ms);
  run(" -eALARM -c\"go\"m\"ready\" -lD001f -d\"bye\" JOB.NC");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  EXPECT_EQ(sent(), "goa\nbye");
  EXPECT_EQ(out(),
            "<<< ROVATEL: Line sequence failed after line 1 of JOB.NC: the device sent "
            "\"ALARM:2\"; the rest of the data was not sent >>>\r\n");
}

// A line sequence that fails while the live line shows, on the terminal of
// standard output: the live line is gone before the report, which stands on
// a row of its own (under -v after the open progress message and the echo).
struct LiveLineCase {
  const char* name;
  const char* options;
  const char* open_row;  // the row before the report's ("": none)
};

class FailureOnTheLiveLine : public Pacing, public ::testing::WithParamInterface<LiveLineCase> {};

TEST_P(FailureOnTheLiveLine, IsTakenOffBeforeTheReport) {
  pc::test::share_terminal_with_stdout(true);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += std::string(49, 'g') + "\n";
  write_file("BIG.NC", lines);
  remote->send_at(pc::test::now_ns() + 3 * ns_per_s, "!");
  run(std::string(" ") + GetParam().options + " -b9600 -lQ000q\"!\"\"\" BIG.NC");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  std::string screen = pc::test::terminal_screen(pc::test::status_terminal_text());
  EXPECT_EQ(screen.find("bytes/s"), std::string::npos) << screen;
  std::size_t report = screen.find("<<< ROVATEL: Line sequence failed after line ");
  ASSERT_NE(report, std::string::npos) << screen;
  EXPECT_TRUE(screen.substr(0, report).ends_with(std::string(GetParam().open_row) + "\n") ||
              (report == 0 && GetParam().open_row[0] == 0))
      << screen;
  EXPECT_NE(screen.find(" of BIG.NC: the device sent \"!\"; the rest of the data was not sent "
                        ">>>\n",
                        report),
            std::string::npos)
      << screen;
}

INSTANTIATE_TEST_SUITE_P(Terminal, FailureOnTheLiveLine,
                         ::testing::Values(LiveLineCase{"Quiet", "", ""},
                                           LiveLineCase{"Verbose", "-v", "<ROVATEL: BIG.NC - !"}),
                         [](const ::testing::TestParamInfo<LiveLineCase>& info) {
                           return std::string(info.param.name);
                         });

// -g: each byte of the data starts its frame and the gap after the one
// before it; the line sequence's own bytes are not spaced.
struct GapCase {
  const char* name;
  const char* rate;
  std::int64_t frame_ns;
  std::int64_t gap_ms;
};

class Gap : public Pacing, public ::testing::WithParamInterface<GapCase> {};

TEST_P(Gap, FollowsEachCharacterOfTheData) {
  const GapCase& c = GetParam();
  write_file("G.TXT", "abc\nd");
  run(std::string(" -b") + c.rate + " -g" + std::to_string(c.gap_ms) + " -l\"xy\" G.TXT");
  const auto& got = remote->received();
  ASSERT_EQ(remote->received_text(), "abc\nxyd");
  std::int64_t period_ns = c.frame_ns + c.gap_ms * ns_per_ms;
  for (std::size_t i : {1u, 2u, 3u}) {
    EXPECT_NEAR(got[i].time_ns - got[i - 1].time_ns, period_ns, 2000) << "byte " << i;
  }
  // "x" follows the LF's gap, "y" directly after "x", "d" a gap after "y".
  EXPECT_NEAR(got[4].time_ns - got[3].time_ns, period_ns, 2000);
  EXPECT_NEAR(got[5].time_ns - got[4].time_ns, c.frame_ns, 2000);
  EXPECT_NEAR(got[6].time_ns - got[5].time_ns, c.frame_ns, 2000);
}

INSTANTIATE_TEST_SUITE_P(Rates, Gap,
                         ::testing::Values(GapCase{"FiveAt9600", "9600", 1'041'667, 5},
                                           GapCase{"TwentyAt300", "300", 33'333'333, 20},
                                           GapCase{"LongestAt2400", "2400", 4'166'667, 9999}),
                         [](const ::testing::TestParamInfo<GapCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace driver_test
