// The run trace of build/rovatel as a file of its own that is never data
// and never destroys data: made only by a run that reaches its line, an
// existing file replaced only when it is an earlier trace, the trace passed
// over by the file list, and a trace that meets the file size limit given
// up while the run goes on. On a pty the test holds as the remote device.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/test_process.h"

namespace {

using namespace pc::test;

constexpr int run_limit_ms = 60'000;
const std::string heading = "# ROVATEL run trace 1: T_US KIND FIELDS (man rovatel, RUN TRACE)\n";

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(built_rovatel().c_str(), X_OK), 0) << "build the rovatel target first";
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(line_.opened());
    ASSERT_GE(line_.hold_slave(), 0);
    dir_.write_file("a.txt", "HELLO\r\n");
  }
  RunSetup traced(const std::string& trace, const std::vector<std::string>& args) const {
    RunSetup setup;
    setup.args = args;
    setup.directory = dir_.str();
    setup.com1 = line_.slave_path();
    setup.environment = {{"ROVATEL_TRACE", trace}};
    return setup;
  }
  std::string file(const std::string& name) const { return read_file(dir_.path() / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

  ScratchDirectory dir_{"trace-file"};
  PtyPair line_;
};

struct UntracedCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const UntracedCase& c, std::ostream* os) {
  *os << c.name;
}

class RunsThatNeverReachTheLine : public TraceFile,
                                  public ::testing::WithParamInterface<UntracedCase> {};

TEST_P(RunsThatNeverReachTheLine, MakeNoTrace) {
  const UntracedCase& c = GetParam();
  RunSetup setup = traced("run.trace", c.args);
  if (c.args.front() == "-C") {  // the dialogue saves into a copy of its own
    ASSERT_TRUE(copy_built_rovatel(dir_.path() / "rovatel"));
    setup.program = (dir_.path() / "rovatel").string();
  }
  Outcome o = run_to_end(setup, run_limit_ms, &line_);
  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_FALSE(exists("run.trace")) << file("run.trace");
  EXPECT_EQ(o.line, "");
}

INSTANTIATE_TEST_SUITE_P(Trace, RunsThatNeverReachTheLine,
                         ::testing::Values(UntracedCase{"invalid_option", {"-x", "a.txt"}, 1},
                                           UntracedCase{"help", {"--help"}, 0},
                                           UntracedCase{"version", {"--version"}, 0},
                                           UntracedCase{"nothing_matched", {"none*.txt"}, 3},
                                           UntracedCase{"configuration", {"-C"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The job file named as the trace: sent whole and left as it was; the run
// goes on untraced after one line on stderr.
TEST_F(TraceFile, AnExistingFileThatIsNoTraceIsLeftAloneAndSent) {
  const std::string job = "G0 X1\r\nG0 X2\r\n";
  dir_.write_file("job.nc", job);
  Outcome o = run_to_end(traced("job.nc", {"-c", "-d", "job.nc"}), run_limit_ms, &line_);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, job);
  EXPECT_EQ(file("job.nc"), job);
  EXPECT_EQ(o.err,
            "rovatel: trace job.nc: a file that is not a run trace, left alone (the run "
            "goes on)\n");
}

// "*.*" in the folder of the trace: an earlier trace is replaced by the
// new one, which the file list passes over with a line saying so; only the
// data is sent and the run ends.
TEST_F(TraceFile, IsPassedOverByTheFileList) {
  dir_.write_file("run.trace", heading + "         0 EXIT 0\n");
  Outcome o = run_to_end(traced("run.trace", {"-c", "-d", "*.*"}), run_limit_ms, &line_);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, "HELLO\r\n");
  EXPECT_NE(o.err.find("rovatel: run.trace: the run's trace (ROVATEL_TRACE), passed over\n"),
            std::string::npos)
      << o.err;
  std::string trace = file("run.trace");
  EXPECT_EQ(trace.rfind(heading, 0), 0u) << trace;
  EXPECT_NE(trace.find(" FILE_START a.txt\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" FILE_START run.trace"), std::string::npos) << trace;
}

// Under a file size limit (ulimit -f) the trace's write fails rather than
// ending the process: the failure is told once and every byte is sent.
TEST_F(TraceFile, AFileSizeLimitEndsTheTraceNotTheRun) {
  std::string data(2000, 'x');
  dir_.write_file("data.txt", data);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RovatelRun run(traced("run.trace", {"-c", "-d", "data.txt"}));
  ::setrlimit(RLIMIT_FSIZE, &before);
  PtyListener listener(line_);
  run.listen(listener);
  Ending e = run.finish(run_limit_ms);
  ASSERT_TRUE(e.ended && !e.killed);
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.status, 0) << run.out() << run.err();
  EXPECT_EQ(listener.heard(), data);
  EXPECT_EQ(run.err(), "rovatel: trace run.trace: File too large (the run goes on)\n");
}

}  // namespace
