// Names that hold bytes which would act on a terminal (an OSC sequence that
// retitles it, a line feed, a C1 control) as build/rovatel shows them: in
// the -v lines, the "no matching files" line, the "interrupted in" line and
// the run trace, each such byte as \xHH and nothing of it raw. On a pty the
// test holds as the remote device.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/testing/test_process.h"

namespace {

using namespace pc::test;

constexpr int run_limit_ms = 60'000;
const std::string osc_name = "\x1b]0;owned\x07.nc";
const std::string c1_name =
    "csi\x9b"
    "2J.nc";
const std::string lf_name = "two\nlines.nc";

// No ESC, BEL or C1 byte, and every LF the end of a CR LF or LF line.
void expect_nothing_raw(std::string_view text, bool crlf_lines) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE(c == 0x1b || c == 0x07 || (c >= 0x80 && c < 0xa0)) << "byte " << i << ": " << text;
    if (c == '\n' && crlf_lines) {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << text;
    }
  }
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(built_rovatel().c_str(), X_OK), 0) << "build the rovatel target first";
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(line_.opened());
    ASSERT_GE(line_.hold_slave(), 0);
  }
  RunSetup run_of(const std::vector<std::string>& args) const {
    RunSetup setup;
    setup.args = args;
    setup.directory = dir_.str();
    setup.com1 = line_.slave_path();
    setup.environment = {{"ROVATEL_TRACE", "run.trace"}};
    return setup;
  }

  ScratchDirectory dir_{"hostile-names"};
  PtyPair line_;
};

TEST_F(HostileNames, AreShownAndTracedInAVisibleForm) {
  for (const std::string& name : {osc_name, c1_name, lf_name}) dir_.write_file(name, "A");
  Outcome o =
      run_to_end(run_of({"-v", "-c", "-d", "*.nc", "gone\x1b[2J.nc"}), run_limit_ms, &line_);
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  expect_nothing_raw(o.out, true);
  EXPECT_NE(o.out.find("<ROVATEL: \\x1B]0;owned\\x07.nc - "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("<ROVATEL: csi\\x9B2J.nc - "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("<ROVATEL: two\\x0Alines.nc - "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("gone\\x1B[2J.nc - no matching files\r\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.line, "AAA");
  std::string trace = read_file(dir_.path() / "run.trace");
  expect_nothing_raw(trace, false);
  EXPECT_NE(trace.find(" FILE_START csi\\x9B2J.nc\n"), std::string::npos) << trace;
}

TEST_F(HostileNames, AreShownInAVisibleFormWhenASignalInterruptsTheFile) {
  const std::string name = "big\x1b[31m.nc";
  dir_.write_file(name, std::string(50'000, 'B'));
  RovatelRun run(run_of({"-b1200", "-c", "-d", name}));
  PtyListener listener(line_);
  run.listen(listener);
  for (int i = 0; i < 1000 && listener.heard().size() < 10 && run.running(); ++i) run.wait(10);
  ASSERT_GE(listener.heard().size(), 10u) << run.err();
  run.send_signal(SIGTERM);
  Ending e = run.finish(run_limit_ms);
  EXPECT_EQ(e.signal, SIGTERM);
  expect_nothing_raw(run.err(), false);
  EXPECT_NE(run.err().find("rovatel: interrupted in big\\x1B[31m.nc: "), std::string::npos)
      << run.err();
}

}  // namespace
