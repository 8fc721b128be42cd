// Devices without flow control, end to end on a pty: build/rovatel against
// rovatel-remote playing a router's console, which is busy for a moment
// after each line and drops what comes meanwhile, then prompts; and a
// device with a small buffer and no flow control at all. The runs without
// -l or -g show that the remote does drop what a sender gives it too fast.
// Real clock; bounds are generous.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_process.h"

namespace {

using pc::test::ChildProcess;
using pc::test::Outcome;
using pc::test::PtyPair;
using pc::test::RunSetup;
namespace fs = std::filesystem;

const std::string program = pc::test::built_rovatel();
const std::string remote_program = pc::test::built_file("rovatel-remote");
constexpr int run_limit_ms = 60'000;

const std::string router_config =
    "hostname edge-1\n"
    "interface eth0\n"
    " ip address 192.0.2.1 255.255.255.0\n"
    " no shutdown\n"
    "router ospf 1\n"
    " network 192.0.2.0 0.0.0.255 area 0\n"
    "end\n"
    "write memory\n";

class AgainstRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    if (access(remote_program.c_str(), X_OK) != 0) GTEST_SKIP() << "rovatel-remote is not built";
    ASSERT_TRUE(scratch.made());
    directory = scratch.path();
    link = directory / "com1";
    captured = directory / "captured";
  }

  // rovatel-remote on a pty linked at `link`, capturing what it takes until
  // the line closes; its stderr kept in remote_err().
  void start_remote(std::vector<std::string> options) {
    options.insert(options.begin(), {"--link", link.string(), "--timeout", "20"});
    options.push_back("capture " + captured.string());
    std::string err_path = (directory / "remote.err").string();
    remote.start([&] {
      int null = open("/dev/null", O_RDWR);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      pc::test::exec_program(remote_program, options);
    });
    for (int k = 0; k < 500 && !fs::exists(link); ++k) usleep(10000);
  }
  int wait_for_remote() {
    pc::test::Ending ending = remote.finish(30'000);
    return ending.killed ? -1 : ending.code();
  }
  std::string remote_err() const { return pc::test::read_file(directory / "remote.err"); }
  std::string arrived() const { return pc::test::read_file(captured); }

  Outcome run(const std::vector<std::string>& args) {
    RunSetup setup;
    setup.args = args;
    setup.directory = directory.string();
    setup.com1 = link.string();
    return pc::test::run_to_end(setup, run_limit_ms, nullptr, {}, nullptr);
  }

  pc::test::ScratchDirectory scratch{"pacing"};
  fs::path directory;
  fs::path link;
  fs::path captured;
  ChildProcess remote;
};

// A console busy 100 ms after each line, then prompting "#".
struct ConsoleCase {
  const char* name;
  std::vector<std::string> pacing;
  int remote_status;  // 4: the remote dropped bytes
  bool whole;
};

class RouterConsole : public AgainstRemote, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(RouterConsole, TakesEveryLineWholeOnlyWhenEachLineWaits) {
  const ConsoleCase& c = GetParam();
  scratch.write_file("router.cfg", router_config);
  start_remote({"--busy-after-line", "100", "--prompt", "#"});
  std::vector<std::string> args = c.pacing;
  args.push_back("router.cfg");
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(wait_for_remote(), c.remote_status) << remote_err();
  EXPECT_EQ(arrived() == router_config, c.whole) << arrived();
  if (!c.whole) {
    EXPECT_NE(remote_err().find("bytes lost: they came while the device was busy after a line"),
              std::string::npos)
        << remote_err();
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, RouterConsole,
                         ::testing::Values(ConsoleCase{"WaitsForThePrompt", {"-lm\"#\""}, 0, true},
                                           ConsoleCase{"PausesAfterEachLine", {"-lD003"}, 0, true},
                                           ConsoleCase{"Neither", {}, 4, false}),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// The prompt never comes: after the first line the match fails, nothing
// more of the file goes, the disconnect sequence still runs, status 8.
TEST_F(AgainstRemote, APromptThatNeverComesEndsWithEightAfterTheDisconnect) {
  scratch.write_file("router.cfg", router_config);
  start_remote({"--busy-after-line", "100"});
  Outcome o = run({"-lM002m\"#\"", "-d\"exit\"r", "router.cfg"});
  EXPECT_EQ(o.status, 8) << o.err;
  EXPECT_EQ(o.out,
            "<<< ROVATEL: Line sequence failed after line 1 of router.cfg: \"#\" did not come "
            "within 2 s, the device sent nothing; the rest of the data was not sent >>>\r\n");
  EXPECT_EQ(wait_for_remote(), 0) << remote_err();
  EXPECT_EQ(arrived(), "hostname edge-1\nexit\r");
}

// A device with a 64-byte buffer taken at 200 bytes/s and no flow control:
// 300 bytes at 9600 bit/s overflow it; with -g5 (one byte each 6 ms) they
// fit its rate.
struct SmallBufferCase {
  const char* name;
  std::vector<std::string> pacing;
  int remote_status;
  bool whole;
};

class SmallBuffer : public AgainstRemote, public ::testing::WithParamInterface<SmallBufferCase> {};

TEST_P(SmallBuffer, LosesNothingWithAGapThatFitsItsRate) {
  const SmallBufferCase& c = GetParam();
  std::string data;
  for (int i = 0; data.size() < 300; ++i) data += "X" + std::to_string(i) + " ";
  data.resize(300);
  scratch.write_file("data.txt", data);
  start_remote({"--rate", "200", "--buffer", "64", "--no-flow"});
  std::vector<std::string> args = {"-b9600", "-fN"};
  args.insert(args.end(), c.pacing.begin(), c.pacing.end());
  args.push_back("data.txt");
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(wait_for_remote(), c.remote_status) << remote_err();
  EXPECT_EQ(arrived() == data, c.whole) << arrived().size() << " of 300 bytes";
  if (!c.whole) {
    EXPECT_NE(remote_err().find("bytes lost: the buffer was full"), std::string::npos)
        << remote_err();
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, SmallBuffer,
                         ::testing::Values(SmallBufferCase{"WithAGap", {"-g5"}, 0, true},
                                           SmallBufferCase{"WithoutAGap", {}, 4, false}),
                         [](const ::testing::TestParamInfo<SmallBufferCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
