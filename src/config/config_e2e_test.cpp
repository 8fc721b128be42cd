// The configuration mode of the built program: copies of build/rovatel (never
// build/rovatel itself, which other tests run meanwhile) run with -C in a
// directory of their own, with their keys from a pipe or from a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "platform/testing/emulation.h"
#include "platform/testing/test_process.h"

namespace {

using pc::test::Outcome;
using pc::test::PtyPair;
using pc::test::read_file;
using pc::test::RunSetup;

const std::string built_program = pc::test::built_rovatel();
const std::string enter_everywhere = "\r\r\r\r\r\r\r\r";
constexpr int run_limit_s = 60;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string marker_text() {
  return std::string(reinterpret_cast<const char*>(config_block.marker), marker_size);
}

std::size_t marker_offset(const std::string& program) {
  std::size_t at = program.find(marker_text());
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(program.find(marker_text(), at + 1), std::string::npos);
  return at;
}

// The saved part of the block in a program file's bytes.
std::string saved_part_of(const std::string& program) {
  return program.substr(marker_offset(program) + marker_size, saved_part_size);
}

// Waits for the end of `run`, killing it after the limit: its exit status,
// or -1 (and a failure) when it had to be killed.
int wait_for(pc::test::RovatelRun& run) {
  pc::test::Ending ending = run.finish(run_limit_s * 1000);
  if (ending.killed) {
    ADD_FAILURE() << "the program did not end within " << run_limit_s << " s";
    return -1;
  }
  return ending.code();
}

class ConfigModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(built_program.c_str(), X_OK), 0) << "build the rovatel target first";
    char pattern[] = "/tmp/rovatel-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = std::filesystem::canonical(pattern).string();
    ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/bin").c_str(), 0755), 0);
    copy_program_to(installed_program());
  }

  void TearDown() override {
    std::string remove = "chattr -R -i '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
  }

  // The directory the program runs in, and its program file there.
  std::string run_dir() const { return dir_ + "/run"; }
  std::string program_file() const { return run_dir() + "/rovatel"; }

  // A copy of the program elsewhere, as an installed one: the program that
  // runs unless a test says otherwise.
  std::string installed_program() const { return dir_ + "/bin/rovatel"; }

  void copy_program_to(const std::string& path) { ASSERT_TRUE(pc::test::copy_built_rovatel(path)); }
  void copy_program_here() { copy_program_to(program_file()); }

  // Runs `program` in run_dir() without a controlling terminal, its keys
  // from a file holding `keys`.
  Outcome run(const std::string& program, const std::vector<std::string>& args,
              const std::string& keys) {
    RunSetup setup;
    setup.program = program;
    setup.args = args;
    setup.directory = run_dir();
    setup.stdin_bytes = keys;
    pc::test::RovatelRun run(setup);
    Outcome outcome;
    outcome.status = wait_for(run);
    outcome.out = run.out();
    outcome.err = run.err();
    return outcome;
  }

  Outcome run_installed(const std::vector<std::string>& args, const std::string& keys) {
    return run(installed_program(), args, keys);
  }

  std::string dir_;
};

// The line end after the banner, then the rate prompt.
std::string baud_prompt(const std::string& baud) {
  return "\r\nENTER BAUD RATE (110,150,300,600,1200,2400,4800,9600) [" + baud + "] : ";
}

// The line after "CONFIGURATION DONE".
std::string saved_in(const std::string& path) {
  return "SAVED IN " + path + "\r\n";
}

// A program file that can't be written, said before the dialogue with the
// commands that keep a configured copy of one's own.
std::string cannot_write_with_hint(const std::string& path) {
  return "ERROR: CANNOT WRITE " + path +
         ": access denied\r\n"
         "TO KEEP SETTINGS OF YOUR OWN, CONFIGURE A COPY OF THE PROGRAM:\r\n"
         "  mkdir -p ~/bin && cp " +
         path +
         " ~/bin/rovatel && ~/bin/rovatel -C\r\n"
         "  UNTIL YOUR NEXT LOGIN RUN IT AS ~/bin/rovatel, OR TYPE hash -r IF ~/bin IS ON YOUR "
         "PATH ALREADY\r\n";
}

// The first two prompts, both answered with Enter.
std::string first_prompts(const std::string& baud, const std::string& parity) {
  return baud_prompt(baud) + "\r\nENTER PARITY N=None, O=Odd, E=Even (N,O,E) [" + parity + "] : ";
}

// The running program's own file is the one saved into: it is replaced by a
// new copy (a running file can't be opened for writing) with the old one's
// mode, and owner and group when root saves another user's copy.
TEST_F(ConfigModeTest, SavingIntoTheRunningProgramAndStartingItAgain) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  copy_program_here();
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(program_file().c_str(), 4242, 4343), 0);
  }
  ASSERT_EQ(::chmod(program_file().c_str(), 0750), 0);
  std::string original = read_file(program_file());
  std::size_t at = marker_offset(original);

  Outcome first = run(program_file(), {"-C"}, "2400\rE\r7\r2\r2\rD\rw1s\"AT\"\rs\"ATH\"\r");
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(first.out.starts_with(baud_prompt("9600") + "2400\r\n")) << first.out;
  EXPECT_TRUE(
      first.out.ends_with("\r\nWAIT...\r\nCONFIGURATION DONE\r\n" + saved_in(program_file())))
      << first.out;

  std::string saved = read_file(program_file());
  ASSERT_EQ(saved.size(), original.size());
  EXPECT_EQ(saved.substr(0, at + marker_size), original.substr(0, at + marker_size));
  EXPECT_EQ(saved.substr(at + marker_size + saved_part_size),
            original.substr(at + marker_size + saved_part_size));
  std::string part = saved.substr(at + marker_size, saved_part_size);
  EXPECT_EQ(part.substr(0, 10), "2400E722D ");
  EXPECT_EQ(part.substr(10, 8), "\x07w1s\"AT\"");
  EXPECT_EQ(part.substr(10 + 1 + connect_capacity, 7), "\x06s\"ATH\"");
  struct stat st {};
  ASSERT_EQ(::stat(program_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }

  // The next start carries the saved values; Enter everywhere changes nothing.
  Outcome second = run(program_file(), {"-C"}, enter_everywhere);
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.out.starts_with(first_prompts("2400", "E"))) << second.out;
  EXPECT_NE(second.out.find("[COM2] : COM\r\n"), std::string::npos);
  EXPECT_NE(second.out.find("[w1s\"AT\"] : \r\n"), std::string::npos);
  EXPECT_TRUE(second.out.ends_with("CONFIGURATION DONE\r\n" + saved_in(program_file())));
  EXPECT_EQ(read_file(program_file()), saved);

  // --settings shows what each file carries and which file that is: the
  // configured copy its saved values, the other one those it was shipped
  // with.
  Outcome shown = run(program_file(), {"--settings"}, "");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "file: " + program_file() +
                           "\r\nrate: 2400\r\nparity: E (even)\r\ndata bits: 7\r\n"
                           "stop bits: 2\r\nport: COM2\r\nflow control: D (DTR/CTS)\r\n"
                           "connect sequence: w1s\"AT\"\r\ndisconnect sequence: s\"ATH\"\r\n");
  Outcome other = run_installed({"--settings"}, "");
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(other.out.starts_with("file: " + installed_program() + "\r\nrate: 9600\r\n"))
      << other.out;
}

// The folder of the program file renamed while the dialogue runs (as its
// owner may do under a save of root's) and a link to another folder put in
// its place: the save makes nothing in that folder, not for a moment, says
// that the file changed, and the file keeps its bytes where it now is.
TEST_F(ConfigModeTest, AFolderSwappedDuringTheDialogueGetsNoCopyWhereItNowLeads) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  copy_program_here();
  std::string original = read_file(program_file());
  std::string other = dir_ + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  RunSetup setup;
  setup.program = program_file();
  setup.args = {"-C"};
  setup.directory = dir_;
  setup.stdin_fd = keys[0];
  pc::test::RovatelRun run(setup);
  ::close(keys[0]);
  ASSERT_TRUE(pc::test::wait_until(
      [&] {
        run.wait(0);
        return run.out().find("ENTER BAUD RATE") != std::string::npos;
      },
      20000))
      << run.out();
  ASSERT_EQ(::rename(run_dir().c_str(), (dir_ + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), run_dir().c_str()), 0);
  int made = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(made, other.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_EQ(::write(keys[1], enter_everywhere.data(), enter_everywhere.size()),
            static_cast<ssize_t>(enter_everywhere.size()));
  ::close(keys[1]);
  EXPECT_EQ(wait_for(run), 1);
  EXPECT_NE(run.out().find("ERROR: CANNOT WRITE " + program_file() +
                           ": replaced or changed by another program since it was read"),
            std::string::npos)
      << run.out();
  char event[4096];
  EXPECT_EQ(::read(made, event, sizeof event), -1) << "a name was made in " << other;
  ::close(made);
  EXPECT_EQ(read_file(dir_ + "/moved/rovatel"), original);
  EXPECT_TRUE(std::filesystem::is_empty(other));
}

// A "rovatel" in the current directory that is not the program that runs
// (a configured copy, or any file of that name) is left: the file saved is
// the one whose settings the same command uses at its next start.
TEST_F(ConfigModeTest, AFileOfThatNameInTheCurrentDirectoryIsLeftWhenAnotherRuns) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  copy_program_here();
  std::string text(100000, 'z');
  for (const std::string& here : {read_file(program_file()), text}) {
    write_text(program_file(), here);
    Outcome o = run_installed({"-C"}, "1200\r\r\r\r\r\r\r\r");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.ends_with("CONFIGURATION DONE\r\n" + saved_in(installed_program()))) << o.out;
    EXPECT_EQ(saved_part_of(read_file(installed_program())).substr(0, 4), "1200");
    EXPECT_EQ(read_file(program_file()), here);
  }
}

TEST_F(ConfigModeTest, WithoutOneThereTheRunningProgramFileIsSaved) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  Outcome o = run_installed({"-C"}, "1200\r\r\r\r\r\r\r\r");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("CONFIGURATION DONE\r\n" + saved_in(installed_program()))) << o.out;
  EXPECT_EQ(saved_part_of(read_file(installed_program())).substr(0, 4), "1200");
  EXPECT_FALSE(std::filesystem::exists(program_file()));
}

// The running program started from a file that is gone by the time it
// looks (deleted after the start): it can't be had.
TEST_F(ConfigModeTest, AProgramFileGoneGivesOnlyItsErrorLine) {
  int held = ::open(installed_program().c_str(), O_RDONLY);  // inherited by the run
  ASSERT_GE(held, 0);
  ASSERT_EQ(::unlink(installed_program().c_str()), 0);
  Outcome o = run("/proc/self/fd/" + std::to_string(held), {"-C"}, enter_everywhere);
  ::close(held);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "ERROR: rovatel PROGRAM FILE NOT FOUND\r\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(ConfigModeTest, OptionsBeforeTheModeAreTheCurrentValuesAndAreSaved) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  Outcome o = run_installed({"-b300", "-pE", "-C", "-b1200"}, enter_everywhere);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with(first_prompts("300 ", "E"))) << o.out;
  EXPECT_EQ(saved_part_of(read_file(installed_program())).substr(0, 5), "300 E");
}

TEST_F(ConfigModeTest, InvalidValueFromAnOptionIsShownAndMustBeReplaced) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  Outcome o = run_installed({"-pn", "-C"}, "\rn\rO\r" + enter_everywhere);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with("-pn: Invalid Option\r\n" + first_prompts("9600", "n"))) << o.out;
  EXPECT_NE(o.out.find("[n] : n\r\nENTER PARITY N=None, O=Odd, E=Even (N,O,E) [n] : O\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_part_of(read_file(installed_program())).substr(4, 1), "O");
}

// The first save replaces the running program's file; the second -C saves
// the same file again, the one the process was started from.
TEST_F(ConfigModeTest, ModeGivenTwiceRunsTwiceOnTheSameFileAndTheSecondShowsTheFirstsValues) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  Outcome o = run_installed({"-C", "-C"}, "4800\r\r\r\r\r\r\r\r1200\r" + enter_everywhere);
  EXPECT_EQ(o.status, 1);
  std::size_t done = o.out.find("CONFIGURATION DONE\r\n");
  ASSERT_NE(done, std::string::npos);
  std::size_t second = done + 20 + saved_in(installed_program()).size();
  EXPECT_EQ(o.out.substr(second, baud_prompt("4800").size()), baud_prompt("4800")) << o.out;
  EXPECT_TRUE(o.out.ends_with("WAIT...\r\nCONFIGURATION DONE\r\n" + saved_in(installed_program())))
      << o.out;
  EXPECT_EQ(saved_part_of(read_file(installed_program())).substr(0, 4), "1200");
}

TEST_F(ConfigModeTest, EndOfInputEndsTheRunAndLeavesTheFile) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  std::string original = read_file(installed_program());
  Outcome o = run_installed({"-C"}, "2400\rE\r");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err, "");
  EXPECT_EQ(o.out.find("WAIT..."), std::string::npos);
  EXPECT_EQ(read_file(installed_program()), original);
}

bool make_immutable(const std::string& path) {
  std::string command = "chattr +i '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST_F(ConfigModeTest, ADirectoryThatCannotBeWrittenIsReportedBeforeTheDialogue) {
  copy_program_here();
  std::string original = read_file(program_file());
  if (!make_immutable(run_dir())) GTEST_SKIP() << "chattr +i is not available here";
  Outcome o = run(program_file(), {"-C"}, "2400\r" + enter_everywhere);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, cannot_write_with_hint(program_file()));
  EXPECT_EQ(read_file(program_file()), original);
}

TEST_F(ConfigModeTest, ARunningProgramInAFolderThatCannotBeWrittenIsReportedBeforeTheDialogue) {
  std::string original = read_file(installed_program());
  if (!make_immutable(dir_ + "/bin")) GTEST_SKIP() << "chattr +i is not available here";
  Outcome o = run_installed({"-C"}, "2400\r" + enter_everywhere);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, cannot_write_with_hint(installed_program()));
  EXPECT_EQ(read_file(installed_program()), original);
}

TEST_F(ConfigModeTest, FileThatCannotBeWrittenIsReportedBeforeTheDialogue) {
  copy_program_here();
  std::string original = read_file(program_file());
  if (!make_immutable(program_file())) GTEST_SKIP() << "chattr +i is not available here";
  Outcome o = run(program_file(), {"-C"}, enter_everywhere);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, cannot_write_with_hint(program_file()));
  EXPECT_EQ(read_file(program_file()), original);
}

// --- the dialogue on a terminal ---

// A pty as the user's terminal, cooked, its output bytes as they are
// written so that the transcript can be compared.
bool open_terminal(PtyPair& terminal) {
  if (terminal.hold_slave() < 0) return false;
  termios mode{};
  ::tcgetattr(terminal.slave(), &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag |= ICANON | ECHO;
  return ::tcsetattr(terminal.slave(), TCSANOW, &mode) == 0;
}

void type_keys(const PtyPair& terminal, const std::string& keys) {
  ASSERT_TRUE(terminal.write(keys));
}

// `program -C` in run_dir() with the terminal as its controlling terminal
// and its three standard streams.
RunSetup configure_on_terminal(const std::string& program, const std::string& directory,
                               const PtyPair& terminal) {
  RunSetup setup;
  setup.program = program;
  setup.args = {"-C"};
  setup.directory = directory;
  setup.terminal = terminal.slave_path();
  setup.stdin_on_terminal = setup.stdout_on_terminal = setup.stderr_on_terminal = true;
  return setup;
}

TEST_F(ConfigModeTest, DialogueFromATerminal) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  copy_program_here();
  PtyPair t;
  ASSERT_TRUE(open_terminal(t));
  pc::test::RovatelRun run(configure_on_terminal(program_file(), run_dir(), t));
  std::string seen;
  ASSERT_TRUE(t.read_until(seen, "[9600] : ", 20000)) << seen;
  ASSERT_TRUE(t.wait_for_raw_mode(20000));
  // "24", then DEL (the erase key) and Ctrl-H each take one back, the up
  // arrow and F1 are dropped, then "2400" and Enter.
  type_keys(t, "24\x7f\x08\x1b[A\x1bOP2400\r");
  ASSERT_TRUE(t.read_until(seen, "(N,O,E) [N] : ", 20000)) << seen;
  type_keys(t, "\x1b");  // a lone ESC: no key of the editor
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type_keys(t, "E\r\r\r2\r\r\t\r\r\r");
  ASSERT_TRUE(t.read_until(seen, "CONFIGURATION DONE\r\n", 20000)) << seen;
  EXPECT_EQ(wait_for(run), 1);

  EXPECT_NE(seen.find("[9600] : 24\b \b\b \b2400\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("(N,O,E) [N] : E\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("[COM1] : COM2\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("[] : \r\n\t\r\nENTER CONNECT SEQUENCE (MAX 173 CHARS)\r\n[] : \r\n"),
            std::string::npos)
      << seen;
  // The banner goes to the terminal, before the line end and the first prompt.
  EXPECT_GE(seen.find("\r\nENTER BAUD RATE"), 79u);
  termios after{};
  ASSERT_EQ(::tcgetattr(t.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(saved_part_of(read_file(program_file())).substr(0, 10), "2400E812X ");
}

// A new version of the program file installed while the dialogue runs (a
// package upgrade) is not put back to the old one with the new settings: the
// save leaves it, says so, and "CONFIGURATION DONE" is not written.
TEST_F(ConfigModeTest, AProgramFileReplacedDuringTheDialogueIsLeft) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  PtyPair t;
  ASSERT_TRUE(open_terminal(t));
  pc::test::RovatelRun run(configure_on_terminal(installed_program(), run_dir(), t));
  std::string seen;
  ASSERT_TRUE(t.read_until(seen, "[9600] : ", 20000)) << seen;
  copy_program_to(dir_ + "/bin/rovatel.upgrade");
  ASSERT_EQ(::rename((dir_ + "/bin/rovatel.upgrade").c_str(), installed_program().c_str()), 0);
  struct stat upgrade {};
  ASSERT_EQ(::stat(installed_program().c_str(), &upgrade), 0);
  std::string upgraded = read_file(installed_program());
  type_keys(t, "2400\r\r\r\r\r\r\r\r");
  ASSERT_TRUE(t.read_until(seen, "left as it is\r\n", 20000)) << seen;
  EXPECT_EQ(wait_for(run), 1);
  EXPECT_NE(seen.find("WAIT...\r\nERROR: CANNOT WRITE " + installed_program() +
                      ": replaced or changed by another program since it was read, left as it "
                      "is\r\n"),
            std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("CONFIGURATION DONE"), std::string::npos);
  struct stat now {};
  ASSERT_EQ(::stat(installed_program().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, upgrade.st_ino);
  EXPECT_EQ(read_file(installed_program()), upgraded);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/bin"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"rovatel"});  // no new copy left beside it
}

}  // namespace
