// Connect and disconnect sequences of the built program on a real line: a
// pty pair whose master the test holds as the remote device, on the real
// clock, and a shell bridged to a pty by socat as a remote end that nobody
// here wrote. Timing bounds are generous; these tests check behaviour, not
// speed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_process.h"

namespace {

using pc::test::Outcome;
using pc::test::PtyPair;
using pc::test::Reply;

const std::string built_program = pc::test::built_rovatel();
constexpr int run_limit_ms = 60'000;

// Runs rovatel with `args`, COM1 on `device`, standard input empty, no
// controlling terminal (so the banner is dropped), answering on `line` (none
// when some other program is the remote end) as `replies` say, until it ends.
Outcome run_program(const std::vector<std::string>& args, const std::string& device,
                    const PtyPair* line = nullptr, std::vector<Reply> replies = {}) {
  pc::test::RunSetup setup;
  setup.args = args;
  setup.com1 = device;
  return pc::test::run_to_end(setup, run_limit_ms, line, std::move(replies));
}

bool program_available() {
  return ::access(built_program.c_str(), X_OK) == 0;
}

class SequenceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_available()) GTEST_SKIP() << built_program << " is not built";
    ASSERT_TRUE(pty.opened());
    device = pty.slave_path();
  }

  Outcome run(const std::vector<std::string>& sequence_args, std::vector<Reply> replies = {}) {
    std::vector<std::string> args = {"-fN", "-m1"};
    args.insert(args.end(), sequence_args.begin(), sequence_args.end());
    return run_program(args, device, &pty, std::move(replies));
  }

  PtyPair pty;
  std::string device;
};

TEST_F(SequenceEndToEnd, MatchThatSucceedsConnects) {
  Outcome o = run({"-c\"HELLO\"rem\"READY>\"Ed\"connected\\r\\n\"", "-d\"BYE\"r"},
                  {{"HELLO\r", "banner\r\nREADY>"}});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, "HELLO\rBYE\r");
  EXPECT_EQ(o.out, "banner\r\nREADY>connected\r\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(SequenceEndToEnd, MatchThatTimesOutFailsTheConnect) {
  Outcome o = run({"-cM002m\"NEVER\"\"NOT\\sSENT\"", "-d\"BYE\""});
  EXPECT_EQ(o.status, 4) << o.out << o.err;
  EXPECT_EQ(o.line, "BYE");  // the disconnect sequence runs after a failed connect
  EXPECT_EQ(o.out,
            "<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" could not be matched "
            ">>>\r\n");
  EXPECT_GE(o.seconds, 1.0);
  EXPECT_LT(o.seconds, 30.0);
}

TEST_F(SequenceEndToEnd, WatchThatSeesItsTextShowsOnlyItsMessage) {
  Outcome o = run({"-c\"GO\"rq\"ERROR\"\"Remote\\srefused\\r\\n\"\"NOT\\sSENT\"", "-d"},
                  {{"GO\r", "xxERRORxx"}});
  EXPECT_EQ(o.status, 4) << o.out << o.err;
  EXPECT_EQ(o.line, "GO\r");
  EXPECT_EQ(o.out, "Remote refused\r\n");
  EXPECT_LT(o.seconds, 30.0);
}

TEST_F(SequenceEndToEnd, SyntaxErrorIsReportedAndBothSequencesFail) {
  Outcome o = run({"-c\"A\"D5", "-dmX"});
  EXPECT_EQ(o.status, 6) << o.out << o.err;
  EXPECT_EQ(o.line, "A");
  EXPECT_EQ(o.out,
            "\"A\"D5<-\r\n<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
            "Character expected >>>\r\n"
            "mX<-\r\n<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
            "Match string should be within \" \" >>>\r\n");
}

// A shell that socat bridges to a pty is the remote end: the connect
// sequence sends it a command and waits for what only the shell's own
// arithmetic can answer.
class SequenceAgainstShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_available()) GTEST_SKIP() << built_program << " is not built";
    if (::access("/usr/bin/socat", X_OK) != 0) {
      GTEST_SKIP() << "socat is not installed (apt-get install -y socat)";
    }
    ASSERT_TRUE(dir.made());
    link = dir.str() + "/com1";
    std::string pty = "PTY,link=" + link + ",rawer";
    socat.start([&] { pc::test::exec_quietly("/usr/bin/socat", {pty, "EXEC:/bin/sh,stderr"}); });
    for (int waited_ms = 0; waited_ms < 5000 && ::access(link.c_str(), F_OK) != 0;
         waited_ms += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::access(link.c_str(), F_OK), 0) << "socat made no pty";
  }
  void TearDown() override { socat.stop(5000); }

  pc::test::ScratchDirectory dir{"sequence"};
  std::string link;
  pc::test::ChildProcess socat;
};

TEST_F(SequenceAgainstShell, ConnectSendsACommandAndMatchesItsOutput) {
  Outcome o = run_program(
      {"-fN", "-m1", "-cp\"echo\\sSUM=$((40+2))\"nM010em\"SUM=42\"", "-d\"exit\"n"}, link);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "SUM=42");  // echoed up to the match, then the shell was told to exit
}

TEST_F(SequenceAgainstShell, OutputTheShellNeverGivesTimesOut) {
  Outcome o = run_program(
      {"-fN", "-m1", "-cp\"echo\\sSUM=$((40+3))\"nM003m\"SUM=42\"", "-d\"exit\"n"}, link);
  EXPECT_EQ(o.status, 4) << o.out << o.err;
  EXPECT_EQ(o.out,
            "<<< ROVATEL: Failed to connect/disconnect: String \"SUM=42\" could not be matched "
            ">>>\r\n");
  EXPECT_GE(o.seconds, 2.0);
  EXPECT_LT(o.seconds, 30.0);
}

}  // namespace
