// "--help" and "--version" as the whole command line: the usage or the
// version on standard output, status 0, no device, no banner; every other
// command line, "--x" and "--help x" among them, read as before. In the
// emulated run and end to end with the built program.
#include "driver/help.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "driver/run_transfer.h"
#include "platform/testing/test_process.h"

namespace driver_test {
namespace {

const std::string version_line = "rovatel " ROVATEL_VERSION "\r\n";

bool has_crlf_lines_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return text.ends_with("\r\n");
}

struct TailCase {
  const char* name;
  std::string tail;
  int status;
  std::string out;  // empty: the usage
};

const std::vector<TailCase> tail_cases = {
    {"Help", " --help", 0, ""},
    {"Version", " --version", 0, version_line},
    {"OtherDoubleDash", " --x", 1, "--x: Invalid Option\r\n"},
    {"HelpWithAName", " --help x", 1, "--help: Invalid Option\r\n"},
    {"VersionAfterAnOption", " -v --version", 1, "--version: Invalid Option\r\n"},
    {"HelpAbbreviated", " --hel", 1, "--hel: Invalid Option\r\n"},
    {"ListWithoutPorts", " --list", 0, "no serial ports found\r\n"},
    {"ListWithAName", " --list x", 1, "--list: Invalid Option\r\n"},
    {"SettingsWithAName", " --settings x", 1, "--settings: Invalid Option\r\n"},
    {"SettingsAfterAnOption", " -b2400 --settings", 1, "--settings: Invalid Option\r\n"},
};

class Tails : public DriverTest, public ::testing::WithParamInterface<TailCase> {};

// The output of a command line: the usage, or the line the case names.
void expect_output(const TailCase& c, const std::string& out) {
  if (!c.out.empty()) {
    EXPECT_EQ(out, c.out);
    return;
  }
  EXPECT_TRUE(out.starts_with("Usage: rovatel [option ...] [file ...]\r\n")) << out;
  EXPECT_TRUE(has_crlf_lines_only(out));
  for (const char* part :
       {"ROVATEL_COM1", "ROVATEL_COM2", "-b", "-C", "7  the device", "*.*", "lone LF"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(out.ends_with("See rovatel(1).\r\n"));
}

// No simulated line is attached: touching the port would end the run
// with status 7.
TEST_P(Tails, AreAnsweredOrReadAsOptions) {
  const TailCase& c = GetParam();
  pc::test::set_command_tail(c.tail);
  run_transfer();
  EXPECT_EQ(exit_status, c.status);
  expect_output(c, out());
  EXPECT_EQ(pc::test::console_text(), "");  // no banner
}

INSTANTIATE_TEST_SUITE_P(Cases, Tails, ::testing::ValuesIn(tail_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Usage, KeepsToEightyColumns) {
  pc::test::reset_machine();
  pc::test::set_command_tail(" --help");
  ASSERT_TRUE(answer_lone_question());
  std::string text = pc::test::stdout_text();
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
  }
}

// ---- end to end ----

using pc::test::Outcome;

// Runs the built program without a controlling terminal, with COM1 and
// COM2 on paths that do not exist: a run that touched a device would end
// with status 7.
Outcome run_program(const std::vector<std::string>& args) {
  pc::test::RunSetup setup;
  setup.args = args;
  return pc::test::run_to_end(setup, 60'000);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(ROVATEL_BINARY_DIR "/rovatel", X_OK) != 0) GTEST_SKIP() << "rovatel not built";
  }
};

// The same command lines end to end, but --list, which would look at this
// machine's own ports.
std::vector<TailCase> end_to_end_cases() {
  std::vector<TailCase> cases;
  for (const TailCase& c : tail_cases) {
    if (c.tail.find("--list") == std::string::npos) cases.push_back(c);
  }
  return cases;
}

class ProgramTails : public Program, public ::testing::WithParamInterface<TailCase> {};

TEST_P(ProgramTails, AreAnsweredOrReadAsOptions) {
  const TailCase& c = GetParam();
  std::vector<std::string> args;
  std::istringstream words(c.tail);
  for (std::string word; words >> word;) args.push_back(word);
  Outcome o = run_program(args);
  EXPECT_EQ(o.status, c.status);
  expect_output(c, o.out);
  EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgramTails, ::testing::ValuesIn(end_to_end_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, TheRemoteDeviceSimulatorSaysItsVersionTooTheSameAsRovatels) {
  pc::test::RunSetup setup;
  setup.program = pc::test::built_file("rovatel-remote");
  setup.args = {"--version"};
  Outcome o = pc::test::run_to_end(setup, 60'000);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "rovatel-remote " ROVATEL_VERSION "\n");
}

}  // namespace
}  // namespace driver_test
