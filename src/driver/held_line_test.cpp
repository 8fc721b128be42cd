// A send held by flow control on the live status line: "held by XOFF 0:12"
// (or CTS) added to the live line, or to the file's name before the line
// shows, kept current while the send waits, gone when it goes on, and a line
// sequence that waits after a line of the data shown the same way; and the
// stderr line of what was sent of a file that a signal cut short. Simulated
// line and virtual clock.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "driver/run_transfer.h"
#include "platform/status_line.h"
#include "platform/testing/terminal_screen.h"

namespace driver_test {
namespace {

using pc::test::ns_per_ms;
using pc::test::ns_per_s;
using pc::test::status_terminal_text;

constexpr char xoff = 0x13;
constexpr char xon = 0x11;

std::string data_of(std::size_t size) {
  return std::string(size, 'd');
}

class HeldLine : public WholeRun {
 protected:
  void SetUp() override {
    WholeRun::SetUp();
    start_ns = pc::test::now_ns();
  }
  // Runs `tail` to its end by a signal; the signal's number (0: none).
  int signal_ending(std::string_view tail) {
    pc::test::set_command_tail(tail);
    try {
      run_transfer();
    } catch (const pc::test::ProcessEnded& ended) {
      return ended.signal;
    }
    return 0;
  }
  // Every drawing of the status line that says `phrase`, as drawn.
  std::vector<std::string> held_drawings(std::string_view phrase = "held by") const {
    std::vector<std::string> found;
    std::string terminal = status_terminal_text();
    for (std::size_t at = terminal.find('\r'); at != std::string::npos;
         at = terminal.find('\r', at + 1)) {
      std::string drawn = terminal.substr(at + 1, terminal.find_first_of("\r\b", at + 1) - at - 1);
      drawn.erase(drawn.find_last_not_of(' ') + 1);  // the blanks over a longer line before
      if (drawn.find(phrase) != std::string::npos) found.push_back(drawn);
    }
    return found;
  }
  std::int64_t start_ns = 0;
};

// 4000 bytes at 9600 bit/s; the remote holds the line from 3 s to 15.5 s,
// after the live line has come up.
TEST_F(HeldLine, AnXoffHoldIsAddedToTheLiveLineAndCountsUpWhileTheSendWaits) {
  write_file("BIG.BIN", data_of(4000));
  remote->send_at(start_ns + 3 * ns_per_s, std::string(1, xoff));
  remote->send_at(start_ns + 15'500 * ns_per_ms, std::string(1, xon));
  run(" -b9600 -fX BIG.BIN");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(remote->received_text().size(), 4000u);
  std::vector<std::string> held = held_drawings();
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(held.front().starts_with("BIG.BIN: ")) << held.front();
  EXPECT_TRUE(held.front().ends_with(" left, held by XOFF 0:01")) << held.front();
  EXPECT_TRUE(held.back().ends_with(", held by XOFF 0:12")) << held.back();
  // Once for each second it shows, not on every rest.
  EXPECT_EQ(held.size(), 12u);
  // Back to the plain live line, then erased with the file.
  std::string after = status_terminal_text().substr(status_terminal_text().rfind("held by"));
  EXPECT_NE(after.find("\rBIG.BIN: "), std::string::npos);
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
}

// A DTR/CTS hold names the modem input that holds: CTS, DSR or both; when
// another one takes over, the hold shown is that one's, timed from then.
struct ModemHold {
  const char* name;
  bool cts_off, dsr_off;
  // From 2.2 s on, until 4.2 s: (CTS, DSR) off.
  bool then_cts_off, then_dsr_off;
  std::vector<std::string> shown;  // the held drawings, in order
};

void PrintTo(const ModemHold& c, std::ostream* os) {
  *os << c.name;
}

class HeldByModemLine : public HeldLine, public ::testing::WithParamInterface<ModemHold> {};

TEST_P(HeldByModemLine, BeforeTheLiveLineShowsWithTheFileNameAndTheLineThatHolds) {
  const ModemHold& c = GetParam();
  write_file("A.TXT", "abc");
  pc::ModemInputs first;
  first.cts = !c.cts_off;
  first.dsr = !c.dsr_off;
  pc::ModemInputs then;
  then.cts = !c.then_cts_off;
  then.dsr = !c.then_dsr_off;
  remote->modem_at(start_ns, first);
  remote->modem_at(start_ns + 2'200 * ns_per_ms, then);
  remote->modem_at(start_ns + 4'200 * ns_per_ms, pc::ModemInputs{});
  run(" -b9600 -fD A.TXT");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(remote->received_text(), "abc");
  EXPECT_EQ(held_drawings(), c.shown);
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldByModemLine,
    ::testing::Values(ModemHold{"cts",
                                true,
                                false,
                                true,
                                false,
                                {"A.TXT: held by CTS 0:01", "A.TXT: held by CTS 0:02",
                                 "A.TXT: held by CTS 0:03", "A.TXT: held by CTS 0:04"}},
                      ModemHold{"dsr",
                                false,
                                true,
                                false,
                                true,
                                {"A.TXT: held by DSR 0:01", "A.TXT: held by DSR 0:02",
                                 "A.TXT: held by DSR 0:03", "A.TXT: held by DSR 0:04"}},
                      ModemHold{
                          "both",
                          true,
                          true,
                          true,
                          true,
                          {"A.TXT: held by CTS and DSR 0:01", "A.TXT: held by CTS and DSR 0:02",
                           "A.TXT: held by CTS and DSR 0:03", "A.TXT: held by CTS and DSR 0:04"}},
                      ModemHold{"cts_then_dsr",
                                true,
                                false,
                                false,
                                true,
                                {"A.TXT: held by CTS 0:01", "A.TXT: held by CTS 0:02",
                                 "A.TXT: held by DSR 0:01", "A.TXT: held by DSR 0:02"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that takes no data from 3 s to 8.5 s (a board that hangs, a USB
// device that stopped reading): held as by flow control, every byte once.
TEST_F(HeldLine, ADeviceThatTakesNoDataShowsAsAHold) {
  write_file("BIG.BIN", data_of(4000));
  remote->take_no_data_between(start_ns + 3 * ns_per_s, start_ns + 8'500 * ns_per_ms);
  run(" -b9600 -fN BIG.BIN");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(remote->received_text().size(), 4000u);
  std::vector<std::string> held = held_drawings("held: the device");
  ASSERT_EQ(held.size(), 5u);
  // The live line and the hold together would pass the terminal's 80
  // columns: the hold goes after the file's name.
  EXPECT_EQ(held.front(), "BIG.BIN: held: the device takes no data 0:01");
  EXPECT_EQ(held.back(), "BIG.BIN: held: the device takes no data 0:05");
  std::string after = status_terminal_text().substr(status_terminal_text().rfind("held:"));
  EXPECT_NE(after.find("\rBIG.BIN: "), std::string::npos);
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
}

// SIGINT and SIGTERM end such a run at once, as during a flow-control hold.
class HeldLineSignal : public HeldLine, public ::testing::WithParamInterface<int> {};

TEST_P(HeldLineSignal, EndsARunHeldByADeviceThatTakesNoDataAtOnce) {
  int signal_number = GetParam();
  write_file("BIG.BIN", data_of(4000));
  remote->take_no_data_between(start_ns + 1 * ns_per_s, start_ns + 60 * ns_per_s);
  pc::test::signal_at(start_ns + 4 * ns_per_s, signal_number);
  EXPECT_EQ(signal_ending(" -b9600 -fN BIG.BIN"), signal_number);
  EXPECT_LT(pc::test::now_ns() - start_ns, 4'500 * ns_per_ms);
  ASSERT_FALSE(held_drawings("held: the device").empty());
  EXPECT_TRUE(
      held_drawings("held: the device").back().ends_with("held: the device takes no data 0:02"))
      << held_drawings("held: the device").back();
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldLineSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Int" : "Term");
                         });

// A device server holds the line (it asked us to stop) while an XOFF of
// the device holds it too: the XON ends only the XOFF's hold, and the
// server's goes on showing, timed from its own start.
TEST_F(HeldLine, TheServersHoldGoesOnShowingWhenAnXoffInsideItEnds) {
  write_file("BIG.BIN", data_of(4000));
  remote->send_at(start_ns + 1 * ns_per_s, std::string(1, xoff));
  remote->hold_line_between(start_ns + 2 * ns_per_s, start_ns + 6 * ns_per_s, "the server");
  remote->send_at(start_ns + 3 * ns_per_s, std::string(1, xon));
  run(" -b9600 -fX BIG.BIN");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(remote->received_text().size(), 4000u);
  std::string terminal = status_terminal_text();
  ASSERT_NE(terminal.rfind("held by XOFF"), std::string::npos) << terminal;
  ASSERT_NE(terminal.rfind("held by the server"), std::string::npos) << terminal;
  EXPECT_GT(terminal.rfind("held by the server"), terminal.rfind("held by XOFF"));
  std::vector<std::string> server = held_drawings("held by the server");
  ASSERT_FALSE(server.empty());
  EXPECT_TRUE(server.back().ends_with("held by the server 0:03")) << server.back();
  EXPECT_EQ(pc::test::terminal_screen(terminal), "\n");
}

// The server's hold takes the place of an XOFF's already drawn, and ends
// before it is drawn itself, after the XON: no hold's text stays behind on
// the live line.
TEST_F(HeldLine, AHoldThatEndsBeforeItIsDrawnLeavesNoTextOfTheOneBefore) {
  write_file("BIG.BIN", data_of(4000));
  remote->send_at(start_ns + 1 * ns_per_s, std::string(1, xoff));
  remote->hold_line_between(start_ns + 2'500 * ns_per_ms, start_ns + 3'200 * ns_per_ms,
                            "the server");
  remote->send_at(start_ns + 2'800 * ns_per_ms, std::string(1, xon));
  run(" -b9600 -fX BIG.BIN");
  EXPECT_EQ(exit_status, status_success);
  ASSERT_FALSE(held_drawings("held by XOFF").empty());
  std::vector<std::string> live = held_drawings("bytes/s");
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back().find("held"), std::string::npos) << live.back();
}

TEST_F(HeldLine, ShortHoldsOfPacingShowNothing) {
  write_file("A.TXT", "abcdef");
  remote->send_at(start_ns, std::string(1, xoff));
  remote->send_at(start_ns + 900 * ns_per_ms, std::string(1, xon));
  run(" -b9600 -fX A.TXT");
  EXPECT_EQ(remote->received_text(), "abcdef");
  EXPECT_EQ(status_terminal_text(), "");
}

// A line sequence that waits for the device's prompt shows after which line
// it waits, as a hold does, once it has waited a second.
TEST_F(HeldLine, ALineSequenceThatWaitsShowsAfterWhichLine) {
  write_file("R.CFG", "one\ntwo\nthree\n");
  remote->reply_when("one\n", "#", 500 * ns_per_ms);
  remote->reply_when("two\n", "#", 3'500 * ns_per_ms);
  remote->reply_when("three\n", "#");
  run(" -b9600 -lm\"#\" R.CFG");
  EXPECT_EQ(exit_status, status_success);
  std::vector<std::string> waiting = held_drawings("waiting after");
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting.front(), "R.CFG: waiting after line 2 0:01");
  EXPECT_EQ(waiting.back(), "R.CFG: waiting after line 2 0:03");
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
}

// A signal in the middle of a file: the run ends by it, and one line on
// stderr says how much of which file went out. Only the file's own bytes
// count: what the line sequence sends after each line end is not the file's.
struct CutShortCase {
  const char* name;
  const char* tail;
  std::string data;
  int signal_number;
  std::int64_t signal_ns;
  std::string_view sequence_text;  // the line sequence's bytes on the line
  std::size_t min_sent;
  std::size_t max_sent;
};

void PrintTo(const CutShortCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldLineCutShort : public HeldLine, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(HeldLineCutShort, ASignalInTheMiddleOfAFileSaysWhatWasSentOfIt) {
  const CutShortCase& c = GetParam();
  write_file("DATA.TXT", c.data);
  pc::test::signal_at(start_ns + c.signal_ns, c.signal_number);
  EXPECT_EQ(signal_ending(c.tail), c.signal_number);
  std::size_t sent = 0;
  for (char byte : remote->received_text()) {
    if (c.sequence_text.find(byte) == std::string_view::npos) ++sent;
  }
  EXPECT_GE(sent, c.min_sent);
  EXPECT_LE(sent, c.max_sent);
  EXPECT_EQ(pc::test::stderr_text(), "rovatel: interrupted in DATA.TXT: " + std::to_string(sent) +
                                         " of " + std::to_string(c.data.size()) + " bytes sent\n");
  // Under -v the open progress message is ended first: the line starts a line
  // of its own where both streams share a terminal or a file.
  if (std::string_view(c.tail).starts_with(" -v")) {
    EXPECT_TRUE(out().ends_with("<ROVATEL: DATA.TXT - \r\n")) << out();
  }
}

std::string lines_of_ten(std::size_t count) {
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += "ddddddddd\n";
  return data;
}

// At 300 bit/s (30 bytes a second) four seconds are 120 bytes on the line:
// six lines of the file and six line sequences after them.
INSTANTIATE_TEST_SUITE_P(
    Runs, HeldLineCutShort,
    ::testing::Values(CutShortCase{"Plain", " -b9600 -fN DATA.TXT", data_of(4000), SIGTERM,
                                   1 * ns_per_s, "", 800, 1100},
                      CutShortCase{"AfterTheVerboseLine", " -v -b9600 -fN DATA.TXT", data_of(4000),
                                   SIGTERM, 1 * ns_per_s, "", 800, 1100},
                      CutShortCase{"LineSequence", " -b300 -fN -l\"ABCDEFGHIJ\" DATA.TXT",
                                   lines_of_ten(10), SIGINT, 4 * ns_per_s, "ABCDEFGHIJ", 55, 65}),
    [](const ::testing::TestParamInfo<CutShortCase>& info) { return info.param.name; });

// A device lost in the middle of a file says where, with the count of a
// signal's line, on a line of its own: the open "-v" line is ended first.
TEST_F(HeldLine, ADeviceLostInTheMiddleOfAFileSaysWhatWasSentOfIt) {
  write_file("BIG.BIN", data_of(4000));
  remote->lose_device_at(start_ns + 1 * ns_per_s);
  pc::test::set_command_tail(" -v -b9600 -fN BIG.BIN");
  int status = 0;
  try {
    run_transfer();
  } catch (const pc::test::ProcessEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, 7);
  std::size_t received = remote->received().size();
  EXPECT_GT(received, 800u);
  EXPECT_LT(received, 1100u);
  // The byte on its way when the device went is counted as handed over.
  auto line_with = [](std::size_t sent) {
    return "rovatel: COM1 (simulated line): Input/output error in BIG.BIN: " +
           std::to_string(sent) + " of 4000 bytes sent\n";
  };
  std::string err = pc::test::stderr_text();
  EXPECT_TRUE(err == line_with(received) || err == line_with(received + 1)) << err;
  EXPECT_TRUE(out().ends_with("<ROVATEL: BIG.BIN - \r\n")) << out();
}

TEST_F(HeldLine, ASignalOutsideAFileSaysNothingMore) {
  pc::test::signal_at(start_ns + 1 * ns_per_s, SIGINT);
  EXPECT_EQ(signal_ending(" -b9600 -cD050"), SIGINT);
  EXPECT_EQ(pc::test::stderr_text(), "");
}

}  // namespace
}  // namespace driver_test
