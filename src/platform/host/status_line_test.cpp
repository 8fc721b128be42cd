// The live status line on the controlling terminal: drawn in place, cut to
// the terminal's width, erased with CR, blanks and CR; and, on a terminal
// shared with standard output, drawn after standard output's open line and
// erased so that the screen reads as if it had never been there.
#include "platform/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/host/standard_streams.h"
#include "platform/testing/terminal_screen.h"
#include "platform/testing/test_support.h"

namespace {

using pc::test::status_terminal_text;
using pc::test::terminal_screen;

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override { pc::test::reset_machine(); }
};

TEST_F(StatusLine, IsRedrawnInPlaceAndErasedWithCrBlanksCr) {
  pc::status_line("F: 100 of 900 bytes");
  pc::status_line("F: 200 of 900");
  EXPECT_EQ(terminal_screen(status_terminal_text()), "F: 200 of 900\n");
  std::string before_clear = status_terminal_text();
  pc::status_clear();
  EXPECT_EQ(status_terminal_text(), "\rF: 100 of 900 bytes\rF: 200 of 900      \b\b\b\b\b\b\r" +
                                        std::string(13, ' ') + "\r");
  EXPECT_EQ(terminal_screen(status_terminal_text()), "\n");
  pc::status_clear();  // nothing shown: nothing written
  EXPECT_EQ(status_terminal_text().size(), before_clear.size() + 15);
}

TEST_F(StatusLine, ShowsControlCharactersAsQuestionMarksAndKeepsToTheWidth) {
  pc::test::share_terminal_with_stdout(false, 30);
  pc::status_line("a\x1b[2J\x07\xc3\xa9-" + std::string(40, 'x'));
  EXPECT_EQ(status_terminal_text(), "\ra?[2J?\?\?-" + std::string(20, 'x'));
}

TEST_F(StatusLine, StderrMessageErasesItFirst) {
  pc::status_line("F: 1 of 2 bytes");
  pc::internal::stderr_line("rovatel: COM1 (/dev/x): Input/output error");
  EXPECT_EQ(status_terminal_text(), "\rF: 1 of 2 bytes\r" + std::string(15, ' ') + "\r");
}

// With standard output on the same terminal, the terminal shows both
// streams; erasing must leave exactly standard output's own screen. The
// name the open line ends with is not written again.
TEST_F(StatusLine, OnTheSharedTerminalFollowsTheOpenLineAndLeavesItAsItWas) {
  pc::test::share_terminal_with_stdout(true);
  const std::string first = "<ROVATEL: Connected>\r\n<ROVATEL: BIG.BIN - ";
  pc::dos::write_stdout(first);
  pc::status_line("BIG.BIN: 2000 of 4000 bytes");
  EXPECT_EQ(terminal_screen(status_terminal_text()),
            "<ROVATEL: Connected>\n<ROVATEL: BIG.BIN - 2000 of 4000 bytes\n");
  pc::status_clear();
  pc::dos::write_stdout("transmitted>\r\n");
  EXPECT_EQ(terminal_screen(status_terminal_text()), terminal_screen(first + "transmitted>\r\n"));
  EXPECT_EQ(pc::test::stdout_text(), first + "transmitted>\r\n");
}

// Text written to standard output while the line shows (a received
// character echoed, a report) continues the open line, not the status
// line: the status line is taken off first and comes back after the text.
TEST_F(StatusLine, StandardOutputWrittenMeanwhileTakesItOffFirst) {
  pc::test::share_terminal_with_stdout(true);
  pc::dos::write_stdout("<ROVATEL: BIG.BIN - ");
  pc::status_line("BIG.BIN: 2000 of 4000 bytes");
  pc::dos::write_stdout("ok\r\n<<< ROVATEL: report >>>\r\n");
  EXPECT_EQ(terminal_screen(status_terminal_text()),
            "<ROVATEL: BIG.BIN - ok\n<<< ROVATEL: report >>>\n");
  pc::status_line("BIG.BIN: 2100 of 4000 bytes");
  EXPECT_EQ(terminal_screen(status_terminal_text()),
            "<ROVATEL: BIG.BIN - ok\n<<< ROVATEL: report >>>\nBIG.BIN: 2100 of 4000 bytes\n");
}

// Only the very name the open line ends with is left out.
TEST_F(StatusLine, KeepsASubjectTheOpenLineDoesNotEndWith) {
  pc::test::share_terminal_with_stdout(true);
  for (const char* open : {"<ROVATEL: A.BIN - ", "<ROVATEL: XBIG.BIN - ", "BIG.BIN - "}) {
    pc::test::reset_machine();
    pc::test::share_terminal_with_stdout(true);
    pc::dos::write_stdout(std::string("\r\n") + open);
    pc::status_line("BIG.BIN: 2000 of 4000 bytes");
    EXPECT_EQ(terminal_screen(status_terminal_text()),
              std::string("\n") + open + "BIG.BIN: 2000 of 4000 bytes\n");
  }
}

struct UnsafeCase {
  const char* name;
  std::string open_line;  // standard output's open line under the status line
  int columns;
};

class SharedTerminal : public StatusLine, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(SharedTerminal, DrawsNothingOverAnOpenLineItCannotRedraw) {
  pc::test::share_terminal_with_stdout(true, GetParam().columns);
  pc::dos::write_stdout(GetParam().open_line);
  std::string before = status_terminal_text();
  pc::status_line("F: 1 of 2 bytes");
  pc::status_clear();
  EXPECT_EQ(status_terminal_text(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedTerminal,
    ::testing::Values(UnsafeCase{"EchoedTab", "login:\tok", 80},
                      UnsafeCase{"CarriageReturnInsideTheLine", "abc\rx", 80},
                      UnsafeCase{"EscapeSequence", "\x1b[1mhi", 80},
                      UnsafeCase{"NoRoomLeft", "<ROVATEL: " + std::string(55, 'n') + " - ", 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusLine, OpenLineBecomesDrawableAgainAfterALineFeed) {
  pc::test::share_terminal_with_stdout(true);
  pc::dos::write_stdout("echo\tline\r\n<ROVATEL: F - ");
  pc::status_line("F: 1 of 2 bytes");
  EXPECT_EQ(terminal_screen(status_terminal_text()),
            "echoline\n<ROVATEL: F - 1 of 2 bytes\n");  // the tab moves nothing here
}

}  // namespace
