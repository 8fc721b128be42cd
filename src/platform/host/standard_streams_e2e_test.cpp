// The standard streams end to end: build/rovatel started with standard
// input or output closed, its screen on a pty as the controlling terminal
// (standard output there too), a standard input that is slow to come, and
// ROVATEL_COMn set but empty. Real clock, loose bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/test_process.h"

namespace {

using pc::test::Outcome;
using pc::test::PtyPair;
using pc::test::RunSetup;

const std::string program = pc::test::built_rovatel();
constexpr int run_limit_ms = 20'000;
const std::string file_text = "HELLO\r\n";

class StreamsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(directory.made());
    directory.write_file("a.txt", file_text);
    ASSERT_TRUE(line.opened());
    ASSERT_GE(line.hold_slave(), 0);
    termios raw{};  // no echo of what the device sends before a run takes it
    ASSERT_EQ(::tcgetattr(line.slave(), &raw), 0);
    ::cfmakeraw(&raw);
    ::cfsetospeed(&raw, B38400);
    ::cfsetispeed(&raw, B38400);
    ASSERT_EQ(::tcsetattr(line.slave(), TCSANOW, &raw), 0);
    found = line.mode();
  }

  RunSetup setup_with(std::vector<std::string> args) const {
    RunSetup setup;
    setup.args = std::move(args);
    setup.directory = directory.str();
    setup.com1 = line.slave_path();
    return setup;
  }

  pc::test::ScratchDirectory directory{"streams"};
  PtyPair line;
  termios found{};  // the line's mode before a run takes it
};

// --- closed standard streams ---

struct ClosedCase {
  const char* name;
  bool stdin_closed;
  bool stdout_closed;
  std::vector<std::string> args;
  int status;
  std::string line;  // what the line must carry, nothing else
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedStreams : public StreamsEndToEnd, public ::testing::WithParamInterface<ClosedCase> {};

// Report lines, displayed text and -v lines would go out on the line if the
// device took descriptor 1; the device's own text would come back as
// standard input if it took descriptor 0.
TEST_P(ClosedStreams, NeitherReachTheLine) {
  const ClosedCase& c = GetParam();
  RunSetup setup = setup_with(c.args);
  setup.stdin_closed = c.stdin_closed;
  setup.stdout_closed = c.stdout_closed;
  pc::test::RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  pc::test::PtyListener listener(line);
  run.listen(listener);
  // The device talks all through the run, as fast as the line takes it:
  // its text waits in the line whenever the run reads standard input.
  std::string text;
  while (text.size() < 4096) text += "DEVICE TEXT\r\n";
  std::int64_t deadline = pc::test::steady_ms() + run_limit_ms;
  while (run.running() && pc::test::steady_ms() < deadline) {
    [[maybe_unused]] ssize_t n = ::write(line.master(), text.data(), text.size());
    run.wait(2);
  }
  pc::test::Ending e = run.finish(0);
  EXPECT_EQ(e.code(), c.status) << run.err();
  EXPECT_EQ(listener.heard(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    ::testing::Values(
        ClosedCase{
            "stdout", false, true, {"-v", "-cd\"SHOWN\"", "-d", "zz", "a.txt"}, 2, file_text},
        ClosedCase{"stdin", true, false, {"-v", "-cD005", "-d"}, 0, ""},
        ClosedCase{"both", true, true, {"-v", "-cD005d\"SHOWN\"", "-d"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the order on the screen ---

struct OrderCase {
  const char* name;
  std::vector<std::string> args;
  std::string before_banner;  // standard output's line that comes first
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class ScreenOrder : public StreamsEndToEnd, public ::testing::WithParamInterface<OrderCase> {};

// Standard output and the banner on one terminal: what was written to
// standard output first shows first.
TEST_P(ScreenOrder, LinesWrittenBeforeTheBannerShowBeforeIt) {
  const OrderCase& c = GetParam();
  if (std::find(c.args.begin(), c.args.end(), "-C") != c.args.end()) {
    ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  }
  PtyPair terminal;
  ASSERT_TRUE(terminal.opened());
  // The configuration mode finds the copy in its directory (and, its input
  // ending, saves nothing).
  std::filesystem::copy_file(program, directory.path() / "rovatel");
  RunSetup setup = setup_with(c.args);
  setup.program = (directory.path() / "rovatel").string();
  setup.terminal = terminal.slave_path();
  setup.stdout_on_terminal = true;
  setup.stdin_bytes = "";
  Outcome o = pc::test::run_to_end(setup, run_limit_ms, &line, {}, &terminal);
  EXPECT_FALSE(o.timed_out);
  std::size_t line_at = o.terminal.find(c.before_banner);
  std::size_t banner_at = o.terminal.find("ROVATEL - ");
  ASSERT_NE(line_at, std::string::npos) << o.terminal;
  ASSERT_NE(banner_at, std::string::npos) << o.terminal;
  EXPECT_LT(line_at, banner_at) << o.terminal;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ScreenOrder,
    ::testing::Values(OrderCase{"unmatched_name", {"zz", "a.txt"}, "zz - no matching files"},
                      OrderCase{"invalid_option", {"-pe", "-C"}, "-pe: Invalid Option"}),
    [](const auto& info) { return std::string(info.param.name); });

// The -v lines written before standard input is read are out while the run
// waits for it.
TEST_F(StreamsEndToEnd, VerboseLinesAreOutBeforeStandardInputIsRead) {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  RunSetup setup = setup_with({"-v", "-c", "-d"});
  setup.stdin_fd = input[0];
  pc::test::RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  ::close(input[0]);
  const std::string waiting = "<ROVATEL: Connected>\r\n<ROVATEL: Standard input - ";
  std::int64_t deadline = pc::test::steady_ms() + 10'000;
  while (run.out().find(waiting) == std::string::npos && pc::test::steady_ms() < deadline) {
    run.wait(20);
  }
  EXPECT_NE(run.out().find(waiting), std::string::npos) << run.out();
  ASSERT_TRUE(run.running()) << "standard input was not waited for";
  ASSERT_EQ(::write(input[1], "ab\n", 3), 3);
  ::close(input[1]);
  pc::test::Ending e = run.finish(run_limit_ms);
  EXPECT_EQ(e.code(), 0) << run.err();
  EXPECT_NE(run.out().find("transmitted>\r\n"), std::string::npos) << run.out();
}

// --- ROVATEL_COMn set but empty ---

struct EmptyVariableCase {
  const char* name;
  std::string com1;  // "" for the empty variable, "line" for the pty
  std::string com2;
  std::vector<std::string> args;
  int status;
  const char* named;  // the variable the error line names, or null
};

void PrintTo(const EmptyVariableCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyDeviceVariable : public StreamsEndToEnd,
                            public ::testing::WithParamInterface<EmptyVariableCase> {};

TEST_P(EmptyDeviceVariable, IsAnErrorWhenItsPortIsUsed) {
  const EmptyVariableCase& c = GetParam();
  PtyPair terminal;
  ASSERT_TRUE(terminal.opened());
  RunSetup setup = setup_with(c.args);
  setup.com1 = c.com1 == "line" ? line.slave_path() : c.com1;
  setup.com2 = c.com2 == "line" ? line.slave_path() : c.com2;
  setup.terminal = terminal.slave_path();
  Outcome o = pc::test::run_to_end(setup, run_limit_ms, &line, {}, &terminal);
  EXPECT_EQ(o.status, c.status) << o.err;
  if (c.named != nullptr) {
    EXPECT_EQ(o.err,
              std::string("rovatel: COM") + c.named[11] + ": " + c.named + " is set but empty\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.line, "");
    EXPECT_EQ(o.terminal.find("ROVATEL - "), std::string::npos) << "no banner: " << o.terminal;
  } else {
    EXPECT_EQ(o.line, file_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EmptyDeviceVariable,
    ::testing::Values(EmptyVariableCase{"com1", "", "line", {"a.txt"}, 7, "ROVATEL_COM1"},
                      EmptyVariableCase{"com2", "line", "", {"-m2", "a.txt"}, 7, "ROVATEL_COM2"},
                      EmptyVariableCase{"com2_not_used", "line", "", {"-m1", "a.txt"}, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
