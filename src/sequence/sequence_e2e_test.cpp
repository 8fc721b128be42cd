// Connect and disconnect sequences of the built program on a real line: a
// pty pair whose master the test holds as the remote device, on the real
// clock, and a shell bridged to a pty by socat as a remote end that nobody
// here wrote. Timing bounds are generous; these tests check behaviour, not
// speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string built_program = ROVATEL_BINARY_DIR "/rovatel";
constexpr int run_limit_ms = 60'000;

using Clock = std::chrono::steady_clock;

// What the test's remote end says when the bytes it has heard so far end
// with `heard`; each rule answers once, in order.
struct Reply {
  std::string heard;
  std::string reply;
};

struct Outcome {
  int status = -1;
  std::string out;   // rovatel's standard output
  std::string err;   // its standard error
  std::string line;  // what the remote end received
  double seconds = 0;
};

void append_available(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return;
    into.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Starts rovatel with `args`, COM1 on `device`, standard input empty, no
// controlling terminal (so the banner is dropped), stdout and stderr in pipes.
pid_t start_program(const std::vector<std::string>& args, const std::string& device, int& out_fd,
                    int& err_fd) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setenv("ROVATEL_COM1", device.c_str(), 1);
    ::setenv("ROVATEL_COM2", "/nonexistent/rovatel-com2", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(built_program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(built_program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  ::fcntl(out_fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
  return pid;
}

int exit_code_of(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs rovatel against `master_fd` (-1 when some other program is the
// remote end), answering as `replies` say, until it ends.
Outcome run_program(const std::vector<std::string>& args, const std::string& device,
                    int master_fd = -1, std::vector<Reply> replies = {}) {
  Outcome outcome;
  int out_fd = -1;
  int err_fd = -1;
  Clock::time_point started = Clock::now();
  pid_t pid = start_program(args, device, out_fd, err_fd);
  if (pid < 0) return outcome;
  std::size_t next_reply = 0;
  std::size_t heard_from = 0;
  int wstatus = 0;
  bool ended = false;
  while (!ended) {
    ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {master_fd, POLLIN, 0}};
    ::poll(fds, master_fd >= 0 ? 3 : 2, ended ? 0 : 10);
    append_available(out_fd, outcome.out);
    append_available(err_fd, outcome.err);
    if (master_fd >= 0) append_available(master_fd, outcome.line);
    std::string heard = outcome.line.substr(heard_from);
    if (next_reply < replies.size() && ends_with(heard, replies[next_reply].heard)) {
      const std::string& reply = replies[next_reply].reply;
      EXPECT_EQ(::write(master_fd, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      heard_from = outcome.line.size();
      ++next_reply;
    }
    if (!ended && Clock::now() - started > std::chrono::milliseconds(run_limit_ms)) {
      ::kill(pid, SIGKILL);
    }
  }
  outcome.status = exit_code_of(wstatus);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::close(out_fd);
  ::close(err_fd);
  return outcome;
}

bool program_available() {
  return ::access(built_program.c_str(), X_OK) == 0;
}

class SequenceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_available()) GTEST_SKIP() << built_program << " is not built";
    master_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_fd, 0);
    ASSERT_EQ(::grantpt(master_fd), 0);
    ASSERT_EQ(::unlockpt(master_fd), 0);
    device = ::ptsname(master_fd);
    ::fcntl(master_fd, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    if (master_fd >= 0) ::close(master_fd);
  }

  Outcome run(const std::vector<std::string>& sequence_args, std::vector<Reply> replies = {}) {
    std::vector<std::string> args = {"-fN", "-m1"};
    args.insert(args.end(), sequence_args.begin(), sequence_args.end());
    return run_program(args, device, master_fd, std::move(replies));
  }

  int master_fd = -1;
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
    char dir_template[] = "/tmp/rovatel-sequence-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir = dir_template;
    link = dir + "/com1";
    socat_pid = ::fork();
    if (socat_pid == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      std::string pty = "PTY,link=" + link + ",rawer";
      ::execl("/usr/bin/socat", "socat", pty.c_str(), "EXEC:/bin/sh,stderr", nullptr);
      ::_exit(127);
    }
    for (int waited_ms = 0; waited_ms < 5000 && ::access(link.c_str(), F_OK) != 0;
         waited_ms += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::access(link.c_str(), F_OK), 0) << "socat made no pty";
  }
  void TearDown() override {
    if (socat_pid > 0) {
      ::kill(socat_pid, SIGTERM);
      ::waitpid(socat_pid, nullptr, 0);
    }
    if (!dir.empty()) {
      ::unlink(link.c_str());
      ::rmdir(dir.c_str());
    }
  }

  std::string dir;
  std::string link;
  pid_t socat_pid = -1;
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
