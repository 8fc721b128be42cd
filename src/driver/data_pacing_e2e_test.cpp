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
#include <sstream>
#include <string>
#include <utility>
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

namespace {

// The recipes of rovatel(1)'s EXAMPLES, as the page writes them, each run
// against the device its subsection is about: the commands are read from
// the page itself, so a recipe changed there is tested as changed.
std::string page_text() {
  return pc::test::read_file(fs::path(ROVATEL_SOURCE_DIR) / "man" / "rovatel.1");
}

// The roff escapes the page's examples use, as a terminal shows them.
std::string as_shown(std::string line) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}};
  for (const auto& [escape, shown] : escapes) {
    for (std::size_t at = line.find(escape); at != std::string::npos;
         at = line.find(escape, at + shown.size())) {
      line.replace(at, escape.size(), shown);
    }
  }
  return line;
}

// A shell's words of a command line that quotes with '...' only.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The "rovatel ..." lines of the examples in the subsection whose heading
// begins with `heading`, each as the arguments after the program's name.
std::vector<std::vector<std::string>> page_recipes(const std::string& heading) {
  std::string page = page_text();
  std::size_t start = page.find("\n.SS " + heading);
  EXPECT_NE(start, std::string::npos) << heading;
  std::size_t end = page.find("\n.S", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  std::vector<std::vector<std::string>> recipes;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("rovatel ")) continue;
    std::vector<std::string> words = shell_words(as_shown(line));
    words.erase(words.begin());
    recipes.push_back(words);
  }
  return recipes;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The console of a router: it echoes, is busy for 0.3 s after each line
// and drops what comes meanwhile, then prompts. When the line opens, its
// greeting is still coming: a line end, then a moment later the prompt.
const std::vector<std::string> router_console = {
    "--echo",    "--busy-after-line",   "300", "--prompt", "\\r\\nRouter(config)#", "send \\r\\n",
    "sleep 200", "send Router(config)#"};

// A configuration whose banner holds the "#" of the prompt.
std::string router_lines() {
  std::string lines = "banner motd #Authorized access only#\n";
  for (int i = 2; i <= 14; ++i) {
    lines += "interface eth" + std::to_string(i) + "\n";
  }
  return lines + "end\n";
}

class RouterRecipe : public AgainstRemote, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RouterRecipe, DeliversEveryLineToAnEchoingConsole) {
  std::vector<std::vector<std::string>> recipes = page_recipes("A router's console");
  ASSERT_EQ(recipes.size(), 2u);
  const std::vector<std::string>& recipe = recipes.at(GetParam());
  SCOPED_TRACE(joined(recipe));
  scratch.write_file("router.cfg", router_lines());
  start_remote(router_console);
  Outcome o = run(recipe);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(wait_for_remote(), 0) << remote_err();
  EXPECT_EQ(arrived(), router_lines());
}

INSTANTIATE_TEST_SUITE_P(Page, RouterRecipe, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("WaitingForThePrompt")
                                                  : std::string("PausingAfterEachLine");
                         });

// What the page says goes wrong, does: the "#" of the banner's echo
// satisfies the wait before the console has taken the line; a flush with
// no pause before it leaves the old prompt to come and satisfy the first
// wait.
class RouterMistake : public AgainstRemote,
                      public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RouterMistake, LosesLines) {
  scratch.write_file("router.cfg", router_lines());
  start_remote(router_console);
  std::vector<std::string> args = GetParam();
  args.push_back("router.cfg");
  run(args);
  EXPECT_EQ(wait_for_remote(), 4) << remote_err();
  EXPECT_NE(arrived(), router_lines());
}

INSTANTIATE_TEST_SUITE_P(Page, RouterMistake,
                         ::testing::Values(std::vector<std::string>{"-fN", "-c", "-lM010m\"#\""},
                                           std::vector<std::string>{"-fN", "-cf", "-lM010m\")#\""}),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "PromptTextInTheEcho"
                                                              : "FlushWithoutAPause");
                         });

// The controller's recipe: every line whole when each is answered "ok";
// the line it refuses ends the run at once, the report showing its answer.
struct ControllerCase {
  const char* name;
  std::vector<std::string> answers;  // rovatel-remote's --answer-line
  int status;
  std::string out;
  std::size_t lines_arrived;
};

class ControllerRecipe : public AgainstRemote,
                         public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(ControllerRecipe, StopsAtTheRefusedLine) {
  const ControllerCase& c = GetParam();
  std::vector<std::vector<std::string>> recipes =
      page_recipes("A controller that answers each line");
  ASSERT_EQ(recipes.size(), 1u);
  std::vector<std::string> lines;
  std::string job;
  for (int i = 1; i <= 6; ++i) lines.push_back("G1 X" + std::to_string(i) + " F100\n");
  for (const std::string& line : lines) job += line;
  scratch.write_file("job.gcode", job);
  std::vector<std::string> remote = {"--no-flow", "--buffer", "128", "--prompt", "ok\\r\\n"};
  remote.insert(remote.end(), c.answers.begin(), c.answers.end());
  start_remote(remote);
  Outcome o = run(recipes[0]);
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(wait_for_remote(), 0) << remote_err();
  std::string expected;
  for (std::size_t i = 0; i < c.lines_arrived; ++i) expected += lines[i];
  EXPECT_EQ(arrived(), expected);
  EXPECT_LT(o.seconds, 10.0);  // not after a match time of 20 s
}

INSTANTIATE_TEST_SUITE_P(
    Page, ControllerRecipe,
    ::testing::Values(ControllerCase{"EveryLineOk", {}, 0, "", 6},
                      ControllerCase{"LineThreeRefused",
                                     {"--answer-line", "3", "error:20\\r\\n"},
                                     8,
                                     "<<< ROVATEL: Line sequence failed after line 3 of "
                                     "job.gcode: the device sent \"error:20\"; the rest of "
                                     "the data was not sent >>>\r\n",
                                     3}),
    [](const ::testing::TestParamInfo<ControllerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
