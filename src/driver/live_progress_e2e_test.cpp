// The live line end to end: the built program sends a long file
// over a pty pair (the test holds the master as the remote device) with
// another pty as its controlling terminal. The terminal shows the line and
// is left clean; standard output is byte for byte what it is without it,
// whether it is a pipe or that same terminal. Real clock, generous bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/testing/terminal_screen.h"
#include "platform/testing/test_process.h"

namespace {

using pc::test::Outcome;
using pc::test::PtyPair;

const std::string program = pc::test::built_rovatel();
constexpr int run_limit_ms = 60'000;
constexpr std::size_t file_size = 4000;  // 4.2 s at 9600 bit/s

std::string file_data() {
  std::string bytes;
  for (std::size_t i = 0; i < file_size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  return bytes;
}

const std::string expected_out =
    "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
    "<ROVATEL: BIG.TXT - transmitted>\r\n"
    "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n";

class LiveProgressOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(directory.made());
    directory.write_file("BIG.TXT", file_data());
  }

  // Runs "rovatel -v ... BIG.TXT" with the console pty as its controlling
  // terminal; standard output goes to a pipe, or to that terminal too.
  Outcome run(bool stdout_on_terminal) {
    PtyPair line;
    PtyPair console;
    if (!line.opened() || !console.opened()) {
      ADD_FAILURE() << "no pty or pipe";
      return Outcome{};
    }
    pc::test::RunSetup setup;
    setup.args = {"-v", "-b9600", "-fN", "-c", "-d", "BIG.TXT"};
    setup.directory = directory.str();
    setup.com1 = line.slave_path();
    setup.terminal = console.slave_path();
    setup.stdout_on_terminal = stdout_on_terminal;
    return pc::test::run_to_end(setup, run_limit_ms, &line, {}, &console);
  }

  pc::test::ScratchDirectory directory{"live"};
};

// The banner's row, as the terminal shows it.
std::string banner_row(const std::string& terminal) {
  std::string screen = pc::test::terminal_screen(terminal);
  return screen.substr(0, screen.find('\n') + 1);
}

TEST_F(LiveProgressOnATerminal, ShowsTheLineThereAndLeavesStandardOutputAlone) {
  Outcome o = run(false);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, file_data());
  EXPECT_EQ(o.out, expected_out);  // byte for byte
  EXPECT_NE(o.terminal.find("\rBIG.TXT: "), std::string::npos) << o.terminal;
  EXPECT_NE(o.terminal.find(" of 4000 bytes, "), std::string::npos);
  EXPECT_NE(o.terminal.find(" bytes/s, "), std::string::npos);
  EXPECT_NE(o.terminal.find(" left"), std::string::npos);
  // Erased: only the banner remains on the screen.
  EXPECT_TRUE(banner_row(o.terminal).starts_with("ROVATEL - ")) << o.terminal;
  EXPECT_EQ(pc::test::terminal_screen(o.terminal), banner_row(o.terminal));
}

// Standard output on the same terminal: the line follows the open "-v"
// text and, once erased, leaves the screen exactly as standard output
// alone draws it.
TEST_F(LiveProgressOnATerminal, SharesTheTerminalWithStandardOutputWithoutTouchingItsText) {
  Outcome o = run(true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, file_data());
  EXPECT_EQ(o.out, "");
  // The name once: the live line goes on from the open line's name.
  EXPECT_NE(o.terminal.find("\r<ROVATEL: BIG.TXT - "), std::string::npos) << o.terminal;
  EXPECT_EQ(o.terminal.find("BIG.TXT - BIG.TXT"), std::string::npos) << o.terminal;
  EXPECT_EQ(pc::test::terminal_screen(o.terminal),
            banner_row(o.terminal) + pc::test::terminal_screen(expected_out));
}

// The remote device stops the line with XOFF after the first bytes and lets
// it go again once the terminal has shown it held for two seconds:
// meanwhile the terminal shows that the line is held, and for how long,
// though nothing is sent.
TEST_F(LiveProgressOnATerminal, AHeldLineShowsThatItIsHeldAndForHowLong) {
  PtyPair line;
  PtyPair console;
  ASSERT_TRUE(line.opened() && console.opened());
  pc::test::RunSetup setup;
  setup.args = {"-b9600", "-fX", "-c", "-d", "BIG.TXT"};
  setup.directory = directory.str();
  setup.com1 = line.slave_path();
  setup.terminal = console.slave_path();
  pc::test::RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  pc::test::PtyListener remote(line, {{"ABCDEFGHIJ", "\x13"}});
  pc::test::PtyListener terminal(console);
  run.listen(remote);
  run.listen(terminal);
  // Held until the terminal has shown two seconds of it, however long the
  // run took to start and to reach the XOFF; the run goes on meanwhile.
  const std::string held_two = "\rBIG.TXT: held by XOFF 0:02";
  const std::int64_t deadline = pc::test::steady_ms() + run_limit_ms / 2;
  while (terminal.heard().find(held_two) == std::string::npos && pc::test::steady_ms() < deadline) {
    ASSERT_FALSE(run.wait(50).ended) << run.err() << terminal.heard();
  }
  std::size_t sent_while_held = remote.heard().size();
  ASSERT_TRUE(line.write("\x11"));
  pc::test::Ending ending = run.finish(run_limit_ms);
  EXPECT_EQ(ending.code(), 0) << run.err();
  EXPECT_EQ(remote.heard(), file_data());
  EXPECT_LT(sent_while_held, file_size);  // the line was held, not done
  EXPECT_NE(terminal.heard().find("\rBIG.TXT: held by XOFF 0:01"), std::string::npos)
      << terminal.heard();
  EXPECT_NE(terminal.heard().find(held_two), std::string::npos);
  EXPECT_TRUE(banner_row(terminal.heard()).starts_with("ROVATEL - ")) << terminal.heard();
  EXPECT_EQ(pc::test::terminal_screen(terminal.heard()), banner_row(terminal.heard()));
}

}  // namespace
