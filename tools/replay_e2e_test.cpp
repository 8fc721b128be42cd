// The demo recorded with ROVATEL_TRACE and played back by rovatel-remote
// --replay: the trace holds every byte of the line once and in order with
// the steps between; the replay gives the recorded run's output and status,
// and a changed sequence fails it at the first differing byte. Modem lines
// and breaks play over RFC 2217 and are named as unplayable on a pty. And
// rovatel-remote's waits end, also when the line is opened and closed with
// nothing sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_process.h"
#include "replay_plan.h"

namespace {

namespace fs = std::filesystem;
using pc::test::ChildProcess;
using pc::test::Outcome;

const std::string remote_program = pc::test::built_file("rovatel-remote");
const std::string source_dir = ROVATEL_SOURCE_DIR;
const std::string demo_connect =
    "-cM010m\"login:\\s\"\"demo\"rm\"Password:\\s\"\"secret\"rm\"READY>\"";
const std::string demo_disconnect = "-d\"\\004\"m\"BYE\"";

std::vector<replay::TraceLine> trace_lines(const fs::path& path) {
  std::ifstream file(path);
  return replay::read_trace_lines(file);
}

// The bytes of every line of `kind` (TX or RX), in order.
std::string bytes_of(const std::vector<replay::TraceLine>& lines, const std::string& kind) {
  std::string all;
  for (const replay::TraceLine& line : lines) {
    std::int64_t span_us = 0;
    if (line.kind == kind) {
      EXPECT_TRUE(replay::run_bytes(line, all, span_us));
    }
  }
  return all;
}

std::string without_flow_bytes(std::string bytes) {
  std::erase_if(bytes, [](char c) { return c == '\x11' || c == '\x13'; });
  return bytes;
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(remote_program.c_str(), X_OK) != 0) GTEST_SKIP() << "rovatel-remote is not built";
    ASSERT_TRUE(dir.made());
    link = dir.path() / "com1";
  }
  // rovatel-remote in the scratch directory, its stdout and stderr into
  // files there.
  void start_remote(const std::vector<std::string>& args) {
    fs::remove(link);
    fs::remove(dir.path() / "remote.out");
    fs::path out = dir.path() / "remote.out";
    fs::path err = dir.path() / "remote.err";
    std::string where = dir.str();
    remote.start([=] {
      if (chdir(where.c_str()) != 0) _exit(126);
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      pc::test::exec_program(remote_program, args);
    });
  }
  // The first line rovatel-remote printed: the device's path or URL.
  std::string remote_line() {
    std::string out;
    pc::test::wait_until(
        [&] {
          out = pc::test::read_file(dir.path() / "remote.out");
          return out.find('\n') != std::string::npos;
        },
        3000);
    std::size_t end = out.find('\n');
    return end == std::string::npos ? "" : out.substr(0, end);
  }
  int wait_for_remote() {
    pc::test::Ending ending = remote.finish(30'000);
    return ending.killed ? -1 : ending.code();
  }
  std::string remote_err() { return pc::test::read_file(dir.path() / "remote.err"); }

  Outcome run_rovatel(const std::vector<std::string>& args, const std::string& com1,
                      const std::string& trace) {
    pc::test::RunSetup setup;
    setup.args = args;
    setup.directory = dir.str();
    setup.com1 = com1;
    if (!trace.empty())
      setup.environment.push_back({"ROVATEL_TRACE", (dir.path() / trace).string()});
    return pc::test::run_to_end(setup, 60'000);
  }
  std::vector<std::string> demo_args(const std::string& connect = demo_connect) {
    return {"-fX", connect, demo_disconnect, "sample.nc"};
  }
  // The demo as demo/run-demo.sh runs it, traced into `trace`, but with
  // room in the remote's buffer beyond its XOFF level: the remote takes in
  // at once all that waits on the pty when it wakes, and on a busy machine
  // it may wake tens of milliseconds late, which 16 bytes at 9600 bit/s
  // (17 ms) do not cover. A sender that ignores the XOFF still overflows
  // it within a third of a second.
  Outcome record_demo(const std::string& trace) {
    fs::copy_file(source_dir + "/demo/sample.nc", dir.path() / "sample.nc",
                  fs::copy_options::overwrite_existing);
    start_remote({"--link", link.string(), "--rate", "200", "--buffer", "256", "--xoff-at", "48",
                  "--xon-at", "16", "--timeout", "30", "--script",
                  source_dir + "/demo/remote.script"});
    remote_line();
    return run_rovatel(demo_args(), link.string(), trace);
  }

  pc::test::ScratchDirectory dir{"replay"};
  fs::path link;
  ChildProcess remote;
};

TEST_F(Replay, TheDemoTraceHoldsEveryByteOnceInOrderWithItsSteps) {
  Outcome o = record_demo("demo.trace");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  ASSERT_EQ(wait_for_remote(), 0) << remote_err();
  std::vector<replay::TraceLine> lines = trace_lines(dir.path() / "demo.trace");
  std::string sample = pc::test::read_file(dir.path() / "sample.nc");
  EXPECT_EQ(bytes_of(lines, "TX"),
            "demo\r"
            "secret\r" +
                sample + "\x04");
  EXPECT_EQ(pc::test::read_file(dir.path() / "received.nc"), sample);
  std::string received = bytes_of(lines, "RX");
  std::string text = without_flow_bytes(received);
  EXPECT_EQ(text.substr(0, text.find("BYE") + 3),
            "\r\nCNC-7 controller\r\nlogin: Password: \r\nREADY>\r\nBYE");
  std::string log = remote_err();
  std::size_t counts = log.find("XOFF sent ");
  ASSERT_NE(counts, std::string::npos) << log;
  int xoff_sent = std::stoi(log.substr(counts + 10));
  int xon_sent = std::stoi(log.substr(log.find("XON ", counts) + 4));
  EXPECT_GT(xoff_sent, 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), '\x13'), xoff_sent);
  EXPECT_EQ(std::count(received.begin(), received.end(), '\x11'), xon_sent);

  // Each hold begins after an XOFF came and ends after an XON came; the
  // steps come in the run's order.
  char last_flow = 0;
  std::vector<std::string> steps;
  for (const replay::TraceLine& line : lines) {
    std::string bytes;
    std::int64_t span_us = 0;
    if (line.kind == "RX" && replay::run_bytes(line, bytes, span_us)) {
      std::size_t at = bytes.find_last_of("\x11\x13");
      if (at != std::string::npos) last_flow = bytes[at];
    } else if (line.kind == "FLOW_HELD") {
      EXPECT_EQ(last_flow, '\x13') << "held at " << line.time_us;
    } else if (line.kind == "FLOW_RELEASED") {
      EXPECT_EQ(last_flow, '\x11') << "released at " << line.time_us;
    } else if (line.kind != "TX") {
      steps.push_back(line.kind + (line.fields.empty() ? "" : " " + line.fields.back()));
    }
  }
  std::vector<std::string> expected_order = {"SEQUENCE connect",
                                             "COMMAND_START m\"login:\\s\"",
                                             "COMMAND_END matched",
                                             "FILE_START sample.nc",
                                             "FILE_END whole",
                                             "SEQUENCE disconnect",
                                             "COMMAND_START m\"BYE\"",
                                             "COMMAND_END matched",
                                             "EXIT 0"};
  std::size_t at = 0;
  for (const std::string& step : steps) {
    if (at < expected_order.size() && step == expected_order[at]) ++at;
  }
  EXPECT_EQ(at, expected_order.size()) << "missing or out of order: " << expected_order[at];
}

TEST_F(Replay, TheDemoReplaysToTheSameRunAndAChangedSequenceFailsAtItsFirstOtherByte) {
  Outcome recorded = record_demo("demo.trace");
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  ASSERT_EQ(wait_for_remote(), 0) << remote_err();
  std::string trace = (dir.path() / "demo.trace").string();

  start_remote({"--link", link.string(), "--timeout", "20", "--replay", trace});
  remote_line();
  Outcome replayed = run_rovatel(demo_args(), link.string(), "replayed.trace");
  EXPECT_EQ(replayed.status, recorded.status);
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(wait_for_remote(), 0) << remote_err();
  EXPECT_EQ(bytes_of(trace_lines(dir.path() / "replayed.trace"), "TX"),
            bytes_of(trace_lines(trace), "TX"));

  // "secreT": the 11th byte sent (after "demo\r" and "secre") differs.
  start_remote({"--link", link.string(), "--timeout", "20", "--replay", trace});
  remote_line();
  std::string changed = demo_connect;
  changed.replace(changed.find("secret"), 6, "secreT");
  Outcome failed = run_rovatel(demo_args(changed), link.string(), "");
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(wait_for_remote(), 5);
  std::string err = remote_err();
  std::size_t line = err.find("replay: byte 11 that ROVATEL sent differs at ");
  ASSERT_NE(line, std::string::npos) << err;
  EXPECT_NE(err.find(" s: got 54 'T', the trace has 74 't' (sent at ", line), std::string::npos)
      << err;
}

// A device that holds the sender with CTS and sends a break: over RFC 2217
// both are played; on a pty the replay names them as events it can't play.
const char* modem_trace =
    "# ROVATEL run trace 1\n"
    "       100 OPEN COM1 /dev/ttyUSB0\n"
    "       110 MODEM CTS=1 DSR=1 RI=0 DCD=1\n"
    "     50000 MODEM CTS=0 DSR=1 RI=0 DCD=1\n"
    "    100000 RX 2 1000 67 6f |go|\n"
    "    102000 FILE_START abc.txt\n"
    "    102100 FLOW_HELD CTS\n"
    "    600000 MODEM CTS=1 DSR=1 RI=0 DCD=1\n"
    "    600100 FLOW_RELEASED CTS 498000\n"
    "    600200 TX 3 2083 61 62 63 |abc|\n"
    "    603000 FILE_END 3 500900 whole\n"
    "    700000 RX_ERROR 00 break\n"
    "    800000 EXIT 5\n";

TEST_F(Replay, ModemLinesAndABreakPlayOverRfc2217) {
  dir.write_file("modem.trace", modem_trace);
  dir.write_file("abc.txt", "abc");
  start_remote(
      {"--rfc2217", "0", "--timeout", "20", "--replay", (dir.path() / "modem.trace").string()});
  std::string url = remote_line();
  ASSERT_EQ(url.rfind("rfc2217://127.0.0.1:", 0), 0u) << url;
  Outcome o = run_rovatel({"-fD", "-cm\"go\"", "-dM005m\"BYE\"", "abc.txt"}, url, "run.trace");
  EXPECT_EQ(o.status, 5) << o.out << o.err;
  EXPECT_NE(o.out.find("Communications Error: Break Detect"), std::string::npos) << o.out;
  EXPECT_EQ(wait_for_remote(), 0) << remote_err();
  std::string run = pc::test::read_file(dir.path() / "run.trace");
  for (const char* event : {"MODEM CTS=0 DSR=1 RI=0 DCD=1", "FLOW_HELD CTS", "FLOW_RELEASED CTS",
                            "MODEM CTS=1 DSR=1 RI=0 DCD=1", "RX_ERROR 00 break"}) {
    EXPECT_NE(run.find(event), std::string::npos) << event << "\n" << run;
  }
  EXPECT_LT(run.find("FLOW_HELD CTS"), run.find("TX 3"));
}

TEST_F(Replay, OnAPtyTheEventsItCannotPlayAreNamed) {
  dir.write_file("modem.trace", modem_trace);
  dir.write_file("abc.txt", "abc");
  start_remote({"--link", link.string(), "--timeout", "5", "--linger", "1", "--replay",
                (dir.path() / "modem.trace").string()});
  remote_line();
  Outcome o = run_rovatel({"-fD", "-cm\"go\"", "-dM002m\"BYE\"", "abc.txt"}, link.string(), "");
  EXPECT_EQ(o.status, 5) << o.out << o.err;
  wait_for_remote();
  std::string err = remote_err();
  EXPECT_NE(err.find("replay on a pty: 2 recorded events can't be played"), std::string::npos)
      << err;
  EXPECT_NE(err.find("MODEM CTS=0 DSR=1 RI=0 DCD=1 at 0.050000 s"), std::string::npos) << err;
  EXPECT_NE(err.find("RX_ERROR 00 break at 0.700000 s"), std::string::npos) << err;
}

// The other end opens the line and closes it again without a byte, set up
// or not: a capture ends at once; a line nobody opens ends at --timeout.
TEST_F(Replay, ACaptureEndsWhenTheLineIsOpenedAndClosedOrNeverOpened) {
  struct Case {
    const char* name;
    bool open;
    bool raw;
    int status;
  };
  for (const Case& c :
       {Case{"opened and closed", true, false, 0}, Case{"set up and closed", true, true, 0},
        Case{"never opened", false, false, 2}}) {
    start_remote({"--timeout", "2", "capture " + (dir.path() / "got").string()});
    std::string device = remote_line();
    ASSERT_FALSE(device.empty()) << c.name;
    std::int64_t start = pc::test::steady_ms();
    if (c.open) {
      int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0) << c.name;
      if (c.raw) {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
      }
      usleep(100'000);
      close(fd);
    }
    EXPECT_EQ(wait_for_remote(), c.status) << c.name << ": " << remote_err();
    std::int64_t took_ms = pc::test::steady_ms() - start;
    EXPECT_LT(took_ms, c.open ? 1500 : 4000) << c.name;
    EXPECT_EQ(pc::test::read_file(dir.path() / "got"), "") << c.name;
  }
}

// Under --any-data another file goes through the replay: a shorter one
// drops the XOFFs recorded past its end (and says so), a longer one gets
// them at their offsets; the login and the disconnect are checked as ever.
TEST_F(Replay, AnyDataTakesAnotherFileAndSaysWhatItDropped) {
  Outcome recorded = record_demo("demo.trace");
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  ASSERT_EQ(wait_for_remote(), 0) << remote_err();
  std::string trace = (dir.path() / "demo.trace").string();
  struct Case {
    const char* name;
    std::string body;
    const char* said;
  };
  std::string longer;
  for (int n = 1; n <= 120; ++n)
    longer += "N" + std::to_string(n) + " G01 X" + std::to_string(n) + "\r\n";
  for (const Case& c : {Case{"shorter", "N1 G00 X0\r\n", "past its end here"},
                        Case{"longer", longer, "(the trace has 663)"}}) {
    dir.write_file("sample.nc", c.body);
    start_remote({"--link", link.string(), "--timeout", "20", "--any-data", "--replay", trace});
    remote_line();
    Outcome o = run_rovatel(demo_args(), link.string(), "");
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.out << o.err;
    EXPECT_EQ(o.out, recorded.out) << c.name;
    EXPECT_EQ(wait_for_remote(), 0) << c.name << ": " << remote_err();
    EXPECT_NE(remote_err().find(c.said), std::string::npos) << c.name << ": " << remote_err();
  }
}

// A run ended by a signal leaves its trace whole, the signal last.
TEST_F(Replay, TheTraceOfARunEndedByASignalEndsWithIt) {
  pc::test::PtyPair line;
  ASSERT_TRUE(line.opened());
  pc::test::RunSetup setup;
  setup.args = {"-cM010m\"never\"", "-d"};
  setup.com1 = line.slave_path();
  fs::path trace = dir.path() / "signal.trace";
  setup.environment.push_back({"ROVATEL_TRACE", trace.string()});
  pc::test::RovatelRun run(setup);
  ASSERT_TRUE(line.wait_for_raw_mode(5000));
  // Into the match's wait: the trace, written while the run rests, has its
  // start.
  ASSERT_TRUE(pc::test::wait_until(
      [&] {
        return pc::test::read_file(trace).find("COMMAND_START 10000 m\"never\"") !=
               std::string::npos;
      },
      10'000))
      << pc::test::read_file(trace);
  run.send_signal(SIGTERM);
  pc::test::Ending ending = run.finish(10'000);
  EXPECT_EQ(ending.signal, SIGTERM);
  std::vector<replay::TraceLine> lines = trace_lines(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().kind, "SIGNAL");
  EXPECT_EQ(lines.back().fields, std::vector<std::string>{"15"});
  bool waited = false;
  for (const replay::TraceLine& l : lines) {
    waited = waited || (l.kind == "COMMAND_START" && l.fields.back() == "m\"never\"");
  }
  EXPECT_TRUE(waited);
}

}  // namespace

// A device's recorded pause longer than --timeout ends the replay when the
// pause begins, with a line saying so, instead of outlasting the bound.
TEST_F(Replay, ARecordedPauseLongerThanTheTimeoutEndsTheReplay) {
  dir.write_file("pause.trace",
                 "# ROVATEL run trace 1\n"
                 "       100 OPEN COM1 /dev/ttyUSB0\n"
                 "8000000000000 RX 2 1000 67 6f |go|\n");
  dir.write_file("abc.txt", "abc");
  start_remote({"--link", link.string(), "--timeout", "2", "--linger", "1", "--replay",
                (dir.path() / "pause.trace").string()});
  remote_line();
  std::int64_t start = pc::test::steady_ms();
  run_rovatel({"-cM005m\"go\"", "-d", "abc.txt"}, link.string(), "");
  EXPECT_EQ(wait_for_remote(), 2) << remote_err();
  EXPECT_LT(pc::test::steady_ms() - start, 20'000);
  EXPECT_NE(remote_err().find("is longer than 2 s (--timeout)"), std::string::npos) << remote_err();
}
