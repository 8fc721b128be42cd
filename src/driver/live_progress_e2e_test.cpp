// The live progress line end to end: the built program sends a long file
// over a pty pair (the test holds the master as the remote device) with
// another pty as its controlling terminal. The terminal shows the line and
// is left clean; standard output is byte for byte what it is without it,
// whether it is a pipe or that same terminal. Real clock, generous bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/pty_pair.h"
#include "platform/terminal_screen.h"

namespace {

using e2e::append_available;
using e2e::Outcome;
using e2e::Pty;
namespace fs = std::filesystem;

const std::string program = ROVATEL_BINARY_DIR "/rovatel";
constexpr auto run_limit = std::chrono::seconds(60);
constexpr std::size_t file_size = 4000;  // 4.2 s at 9600 bit/s

std::string file_data() {
  std::string bytes;
  for (std::size_t i = 0; i < file_size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  return bytes;
}

const std::string expected_out =
    "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
    "<ROVATEL: BIG.TXT - transmitted>\r\n"
    "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n";

class LiveProgressOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    char pattern[] = "/tmp/rovatel-live-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    std::ofstream(directory / "BIG.TXT", std::ios::binary) << file_data();
  }
  void TearDown() override {
    if (!directory.empty()) fs::remove_all(directory);
  }

  // Runs "rovatel -v ... BIG.TXT" with the console pty as its controlling
  // terminal; standard output goes to a pipe, or to that terminal too.
  Outcome run(bool stdout_on_terminal) {
    Outcome o;
    Pty line;
    Pty console;
    int out_pipe[2];
    int err_pipe[2];
    if (line.slave.empty() || console.slave.empty() || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
      ADD_FAILURE() << "no pty or pipe";
      return o;
    }
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int tty = open(console.slave.c_str(), O_RDWR);  // becomes the controlling terminal
      ioctl(tty, TIOCSCTTY, 0);
      if (chdir(directory.c_str()) != 0) _exit(126);
      int none = open("/dev/null", O_RDONLY);
      dup2(none, 0);
      dup2(stdout_on_terminal ? tty : out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      setenv("ROVATEL_COM1", line.slave.c_str(), 1);
      execl(program.c_str(), program.c_str(), "-v", "-b9600", "-fN", "-c", "-d", "BIG.TXT",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    auto started = std::chrono::steady_clock::now();
    int wstatus = 0;
    for (bool ended = false; !ended;) {
      ended = waitpid(pid, &wstatus, WNOHANG) == pid;
      pollfd fds[4] = {{out_pipe[0], POLLIN, 0},
                       {err_pipe[0], POLLIN, 0},
                       {line.master, POLLIN, 0},
                       {console.master, POLLIN, 0}};
      poll(fds, 4, ended ? 0 : 10);
      append_available(out_pipe[0], o.out);
      append_available(err_pipe[0], o.err);
      append_available(line.master, o.line);
      append_available(console.master, o.terminal);
      if (!ended && std::chrono::steady_clock::now() - started > run_limit) kill(pid, SIGKILL);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return o;
  }

  fs::path directory;
};

// The banner's row, as the terminal shows it.
std::string banner_row(const std::string& terminal) {
  std::string screen = pc::test::terminal_screen(terminal);
  return screen.substr(0, screen.find('\n') + 1);
}

TEST_F(LiveProgressOnATerminal, ShowsTheLineThereAndLeavesStandardOutputAlone) {
  Outcome o = run(false);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, file_data());
  EXPECT_EQ(o.out, expected_out);  // byte for byte
  EXPECT_NE(o.terminal.find("\rBIG.TXT: "), std::string::npos) << o.terminal;
  EXPECT_NE(o.terminal.find(" of 4000 bytes, "), std::string::npos);
  EXPECT_NE(o.terminal.find(" bytes/s, "), std::string::npos);
  EXPECT_NE(o.terminal.find(" left"), std::string::npos);
  // Erased: only the banner remains on the screen.
  EXPECT_TRUE(banner_row(o.terminal).starts_with("ROVATEL - ")) << o.terminal;
  EXPECT_EQ(pc::test::terminal_screen(o.terminal), banner_row(o.terminal));
}

// Standard output on the same terminal: the line follows the open "-v"
// text and, once erased, leaves the screen exactly as standard output
// alone draws it.
TEST_F(LiveProgressOnATerminal, SharesTheTerminalWithStandardOutputWithoutTouchingItsText) {
  Outcome o = run(true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, file_data());
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.terminal.find("\r<ROVATEL: BIG.TXT - BIG.TXT: "), std::string::npos) << o.terminal;
  EXPECT_EQ(pc::test::terminal_screen(o.terminal),
            banner_row(o.terminal) + pc::test::terminal_screen(expected_out));
}

}  // namespace
