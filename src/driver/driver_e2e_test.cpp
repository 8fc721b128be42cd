// Whole runs of the built program on a pty pair: the test holds the master
// as the remote device, COM1 is the slave. Exit statuses, the bytes that
// reach the line, standard output byte for byte, the banner kept off
// standard output, and the remote-device simulator as a slow machine tool.
// Real clock; bounds are generous.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_process.h"

namespace {

using pc::test::ChildProcess;
using pc::test::Outcome;
using pc::test::PtyPair;
using pc::test::Reply;
using pc::test::RunSetup;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string program = pc::test::built_rovatel();
const std::string remote_program = pc::test::built_file("rovatel-remote");
constexpr int run_limit_ms = 60'000;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(scratch.made());
    directory = scratch.path();
  }

  void write_file(const std::string& name, const std::string& bytes) {
    scratch.write_file(name, bytes);
  }

  // Runs rovatel in the scratch directory with COM1 on `device` (the pty's
  // slave unless given), standard input from `stdin_bytes`, answering on the
  // line as `replies` say. With `terminal`, the run has a controlling
  // terminal (another pty) whose output is kept.
  Outcome run(const std::vector<std::string>& args, const std::string& stdin_bytes = "",
              std::vector<Reply> replies = {}, const std::string& device = "",
              bool terminal = false) {
    PtyPair line;
    PtyPair console;
    RunSetup setup;
    setup.args = args;
    setup.directory = directory.string();
    setup.com1 = device.empty() ? line.slave_path() : device;
    setup.stdin_bytes = stdin_bytes;
    if (terminal) setup.terminal = console.slave_path();
    return pc::test::run_to_end(setup, run_limit_ms, &line, std::move(replies),
                                terminal ? &console : nullptr);
  }

  pc::test::ScratchDirectory scratch{"e2e"};
  fs::path directory;
};

std::string all_byte_values() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// ---- exit statuses ----

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string line;  // what reaches the remote end
  std::string out;   // standard output, byte for byte
  std::string err = "";
};

class Statuses : public EndToEnd, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, OfWholeRuns) {
  const StatusCase& c = GetParam();
  write_file("A.TXT", "aa\r\n");
  write_file("B.TXT", "bb");
  Outcome o = run(c.args);
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_EQ(o.line, c.line);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
}

const char* never = "M001m\"NEVER\"";

INSTANTIATE_TEST_SUITE_P(
    Runs, Statuses,
    ::testing::Values(
        StatusCase{"Success", {"A.TXT", "B.TXT"}, 0, "aa\r\nbb", ""},
        StatusCase{"InvalidOption",
                   {"-x", "-pe", "A.TXT"},
                   1,
                   "",
                   "-x: Invalid Option\r\n-pe: Invalid Option\r\n",
                   "rovatel: parities are N O E\n"},
        StatusCase{"UnmatchedName",
                   {"A.TXT", "C.TXT", "B.TXT"},
                   2,
                   "aa\r\nbb",
                   "C.TXT - no matching files\r\n"},
        StatusCase{"NothingMatched",
                   {"C.TXT", "*.NC"},
                   3,
                   "",
                   "C.TXT - no matching files\r\n*.NC - no matching files\r\n"},
        StatusCase{"ConnectFailed",
                   {std::string("-c") + never, "-d\"BYE\"", "A.TXT"},
                   4,
                   "BYE",
                   "<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" could not be "
                   "matched >>>\r\n"},
        StatusCase{"DisconnectFailed",
                   {"-c\"HI\"", std::string("-d") + never, "A.TXT"},
                   5,
                   "HIaa\r\n",
                   "<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" could not be "
                   "matched >>>\r\n"},
        StatusCase{"BothFailed",
                   {std::string("-c") + never, std::string("-d") + never, "A.TXT"},
                   6,
                   "",
                   "<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" could not be "
                   "matched >>>\r\n<<< ROVATEL: Failed to connect/disconnect: String \"NEVER\" "
                   "could not be matched >>>\r\n"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ADeviceThatDoesNotExistGivesSevenAndNothingElse) {
  write_file("A.TXT", "a");
  Outcome o = run({"-v", "A.TXT"}, "", {}, "/nonexistent/rovatel-tty", true);
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.terminal.find("ROVATEL"), std::string::npos) << "no banner: " << o.terminal;
  EXPECT_NE(o.err.find("COM1"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("/nonexistent/rovatel-tty"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

TEST_F(EndToEnd, StopsBeforeThePortEvenWhenTheDeviceDoesNotExist) {
  Outcome invalid = run({"-b19200", "A.TXT"}, "", {}, "/nonexistent/rovatel-tty");
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.out, "-b19200: Invalid Option\r\n");
  Outcome unmatched = run({"NONE.TXT"}, "", {}, "/nonexistent/rovatel-tty");
  EXPECT_EQ(unmatched.status, 3);
  EXPECT_EQ(unmatched.out, "NONE.TXT - no matching files\r\n");
  EXPECT_EQ(invalid.err, "rovatel: rates are 110 150 300 600 1200 2400 4800 9600\n");
  EXPECT_EQ(unmatched.err, "");
}

// A shell-expanded list: every name sent, in order, between one connect and
// one disconnect; each argument one name, blanks and all, and an option with
// a blank in it one option.
TEST_F(EndToEnd, AnyNumberOfNamesIsSentInOneRunEachArgumentOneName) {
  std::vector<std::string> args = {"-c\"AT Z\"", "-d\"BYE\""};
  std::string expected = "AT Z";
  for (int k = 0; k < 400; ++k) {
    std::string name = "P" + std::to_string(k) + ".NC";
    write_file(name, std::to_string(k % 10));
    args.push_back(name);
    expected += std::to_string(k % 10);
  }
  write_file("job one.nc", "J");
  write_file("one.nc", "X");
  args.push_back("job one.nc");
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, expected + "J" + "BYE");
  EXPECT_EQ(o.out, "");
}

// A signal in the middle of a file: the run ends by it, and stderr says what
// went out of that file.
TEST_F(EndToEnd, ASignalInTheMiddleOfAFileSaysWhatWasSentOfIt) {
  write_file("BIG.TXT", std::string(4000, 'b'));  // 4.2 s at 9600 bit/s
  PtyPair line;
  ASSERT_TRUE(line.opened());
  RunSetup setup;
  setup.args = {"-b9600", "-fN", "-c", "-d", "BIG.TXT"};
  setup.directory = directory.string();
  setup.com1 = line.slave_path();
  pc::test::RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  pc::test::PtyListener remote(line);
  run.listen(remote);
  run.wait(1500);
  run.send_signal(SIGTERM);
  pc::test::Ending ending = run.finish(run_limit_ms);
  EXPECT_EQ(ending.signal, SIGTERM);
  std::size_t got = remote.heard().size();
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 4000u);
  EXPECT_EQ(run.err(),
            "rovatel: interrupted in BIG.TXT: " + std::to_string(got) + " of 4000 bytes sent\n");
}

// ---- the data ----

TEST_F(EndToEnd, AllByteValuesArriveExactBackToBackAndTheSameFileTwice) {
  write_file("ALL.BIN", all_byte_values());
  write_file("EMPTY", "");
  write_file("SUB/TAIL.TXT", "end");
  Outcome o = run({"-fN", "ALL.BIN", "EMPTY", "ALL.BIN", "SUB/tail.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, all_byte_values() + all_byte_values() + "end");
}

// With 7 data bits only the frame's bits leave and arrive, although a pty
// passes all eight: the file's C1 E9 F3 reach the line as 41 69 73, and a
// "READY" that comes with bit 7 set is the text the connect sequence waits for.
TEST_F(EndToEnd, SevenBitFramesCarryOnlySevenBitsBothWays) {
  write_file("HIGH.BIN", "\xC1\xE9\xF3");
  std::string ready;
  for (char c : std::string("READY")) ready.push_back(static_cast<char>(c | 0x80));
  Outcome o = run({"-n7", "-fN", "-c\"GO\"rM005m\"READY\"", "HIGH.BIN"}, "", {{"GO\r", ready}});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, "GO\r\x41\x69\x73");
}

// A reply that the pty hands over at once, 5000 bytes before the text the
// connect sequence waits for (more than the receive buffer's 4091), is taken
// at the line's rate (9600 bit/s: about 5.2 s) while the wait takes it in
// turn: matched, no overflow.
TEST_F(EndToEnd, ABurstLongerThanTheReceiveBufferBeforeTheTextIsMatched) {
  write_file("A.TXT", "a");
  Outcome o = run({"-fN", "-c\"GO\"rM020m\"READY\"", "A.TXT"}, "",
                  {{"GO\r", std::string(5000, '.') + "READY"}});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.line, "GO\ra");
  EXPECT_GE(o.seconds, 5000 * 10 / 9600.0 - 0.5);
}

struct StdinCase {
  const char* name;
  std::string input;
  std::string line;
};

class StandardInputOnPty : public EndToEnd, public ::testing::WithParamInterface<StdinCase> {};

TEST_P(StandardInputOnPty, IsSentAsText) {
  Outcome o = run({"-v"}, GetParam().input);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, GetParam().line);
  EXPECT_EQ(o.out,
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: Standard input - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Examples, StandardInputOnPty,
    ::testing::Values(StdinCase{"LineEnds", "ab\r\ncd\r\n", "ab cd "},
                      StdinCase{"EndOfText",
                                "ab\x1A"
                                "cd",
                                "ab "},
                      StdinCase{"NoLineEnd", "ab", "ab "}, StdinCase{"LoneReturn", "a\rb", "a\rb "},
                      StdinCase{"LinuxText", "ATZ\n\nb\n", "ATZ  b "},
                      StdinCase{"MixedLineEnds", "a\r\nb\nc\rd\n", "a b c\rd "},
                      StdinCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<StdinCase>& info) { return std::string(info.param.name); });

// ---- names and the "-v" lines ----

TEST_F(EndToEnd, VerboseLinesForNamesAndPatterns) {
  write_file("PROGS/PART1.NC", "1");
  write_file("PROGS/NOTES.TXT", "n");
  write_file("Z.TXT", "z");
  Outcome o = run({"-v", "PROGS/part?.nc", "NONE/X.NC", "z.TXT"});
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.line, "1z");
  // The first name is searched before the port is set up; the others as
  // their turn comes.
  EXPECT_EQ(o.out,
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: PROGS\\PART1.NC - transmitted>\r\n"
            "NONE\\X.NC - no matching files\r\n"
            "<ROVATEL: Z.TXT - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

// DOS rules for quoted patterns: "*.*" takes the names without a dot too
// (the machine tool's O1234), "*." only those, "?" may match nothing at the
// end of its part; a name with a "?" of its own that names a file is it.
TEST_F(EndToEnd, QuotedPatternsMatchByDosRules) {
  write_file("O1234", "o");
  write_file("P.NC", "p");
  write_file("what?.nc", "w");
  write_file("whatX.nc", "x");
  Outcome all = run({"-v", "*.*"});
  EXPECT_EQ(all.status, 0) << all.err;
  std::string sent = all.line;
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, "opwx");
  EXPECT_NE(all.out.find("<ROVATEL: O1234 - transmitted>\r\n"), std::string::npos) << all.out;
  Outcome some = run({"*.", "p?.NC", "what?.nc"});
  EXPECT_EQ(some.status, 0) << some.out;
  EXPECT_EQ(some.line, "opw");
}

// A name far past DOS's 90 characters, directory part and all, is found,
// sent and shown whole; one past the system's limit is reported whole.
TEST_F(EndToEnd, LongNamesAreFoundSentAndShownWhole) {
  std::string directory_part = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  std::string name = directory_part + std::string(200, 'n') + ".nc";
  write_file(name, "long");
  std::string too_long = std::string(4096, 'x');
  Outcome o = run({"-v", too_long, name});
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.line, "long");
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  // The first name is searched before the port is set up.
  EXPECT_TRUE(o.out == too_long +
                           " - no matching files\r\n<ROVATEL: Trying to connect>\r\n"
                           "<ROVATEL: Connected>\r\n<ROVATEL: " +
                           shown +
                           " - transmitted>\r\n<ROVATEL: Trying to disconnect>\r\n"
                           "<ROVATEL: Disconnected>\r\n")
      << o.out.size() << " characters on stdout, not the report and the lines expected";
}

TEST_F(EndToEnd, APatternMatchingNothingAmongOthersIsReportedOnce) {
  write_file("A.NC", "A");
  write_file("B.NC", "B");
  Outcome o = run({"*.nc", "*.TXT", "A.NC"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "*.TXT - no matching files\r\n");
  std::string sent = o.line;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent.substr(0, 2) == "AB" || sent.substr(0, 2) == "BA") << sent;
  EXPECT_EQ(sent[2], 'A');
}

// ---- the connect sequence, the banner ----

TEST_F(EndToEnd, ConnectsThroughALoginAndKeepsTheBannerOffStandardOutput) {
  write_file("P.NC", "G0 X1\r\n");
  Outcome o = run({"-cM010\"\\r\"m\"login:\\s\"\"demo\"rm\"READY>\"", "-d\"BYE\"r", "P.NC"}, "",
                  {{"\r", "login: "}, {"demo\r", "READY>"}}, "", true);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.line, "\rdemo\rG0 X1\r\nBYE\r");
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.terminal.find("ROVATEL"), std::string::npos) << o.terminal;
}

TEST_F(EndToEnd, TheBannerDoesNotStandInTheProgramFileAsText) {
  std::string image = pc::test::read_file(program);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.find("out of a serial port, with scripted"), std::string::npos);
}

// ---- the remote-device simulator as a slow machine tool ----

// rovatel-remote with a 64-byte buffer worked off at 400 bytes/s: under
// XON/XOFF the whole file arrives; without flow control the buffer overflows
// and the remote says so, which shows that the first case is a real test.
struct SlowToolCase {
  const char* name;
  const char* flow;
  int remote_status;
  bool whole;
};

class SlowMachineTool : public EndToEnd, public ::testing::WithParamInterface<SlowToolCase> {
 protected:
  void start_remote(const std::vector<std::string>& args) {
    remote.start([&] { pc::test::exec_quietly(remote_program, args); });
  }
  int wait_for_remote() {
    pc::test::Ending ending = remote.finish(30'000);
    return ending.killed ? -1 : ending.code();
  }
  ChildProcess remote;
};

TEST_P(SlowMachineTool, GetsTheWholeFileOnlyUnderFlowControl) {
  if (access(remote_program.c_str(), X_OK) != 0) GTEST_SKIP() << "rovatel-remote is not built";
  const SlowToolCase& c = GetParam();
  std::string part;
  for (int n = 1; n <= 60; ++n) {
    part += "N" + std::to_string(n) + " G01 X" + std::to_string(n) + "\r\n";
  }
  write_file("PART.NC", part);
  fs::path link = directory / "com1";
  fs::path captured = directory / "captured";
  start_remote({"--link", link.string(), "--rate", "400", "--buffer", "64", "--timeout", "20",
                "send READY>", "capture " + captured.string()});
  for (int k = 0; k < 200 && !fs::exists(link); ++k) usleep(10000);
  Clock::time_point started = Clock::now();
  Outcome o = run({std::string("-f") + c.flow, "-cm\"READY>\"", "PART.NC"}, "", {}, link.string());
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(wait_for_remote(), c.remote_status);
  std::string arrived = pc::test::read_file(captured);
  EXPECT_EQ(arrived == part, c.whole) << arrived.size() << " of " << part.size() << " bytes";
  // 780 bytes take 0.8 s at 9600 bit/s and about 1.8 s at 400 bytes/s less
  // the buffer's 64: flow control held the sender back.
  if (c.whole) {
    EXPECT_GT(seconds, 1.4);
  }
}

INSTANTIATE_TEST_SUITE_P(Flow, SlowMachineTool,
                         ::testing::Values(SlowToolCase{"XonXoff", "X", 0, true},
                                           SlowToolCase{"None", "N", 4, false}),
                         [](const ::testing::TestParamInfo<SlowToolCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
