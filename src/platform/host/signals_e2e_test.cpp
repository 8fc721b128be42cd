// Signals end to end: build/rovatel run as a child, its COM1 on a pty pair
// whose slave the test keeps with settings no run would choose, and another
// pty as its controlling terminal where the terminal matters. Every wait
// (standard input, a blocked standard output, a network connect) lets
// SIGINT, SIGTERM, SIGHUP and SIGQUIT through: the run ends by that signal
// with the port as found. Two signals: the first one counts. Ctrl-Z and fg
// in the dialogue, Ctrl-\ there. Real clock; loose bounds, the times taken
// are printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_stand_ins.h"
#include "platform/lines/net/net_connect.h"
#include "platform/lines/net/net_line.h"
#include "platform/machine/uart.h"
#include "platform/pc.h"
#include "platform/program.h"
#include "platform/testing/emulation.h"
#include "platform/testing/loopback.h"
#include "platform/testing/test_process.h"

namespace {

using pc::test::describe_termios;
using pc::test::Ending;
using pc::test::PtyPair;
using pc::test::RovatelRun;
using pc::test::RunSetup;
using pc::test::same_termios;
using pc::test::steady_ms;
using pc::test::wait_until;

const std::string program = pc::test::built_rovatel();
// A signal must end a waiting run within a fraction of a second; the bound
// leaves room for a busy machine.
constexpr int signal_end_bound_ms = 2000;
constexpr int run_limit_ms = 20'000;

// True while the process (its main thread) sleeps in poll() or ppoll(), the
// platform's wait for a descriptor, or in epoll_pwait2(), the machine's
// rest (a sequence's pause), as the kernel names them.
bool in_descriptor_wait(pid_t pid) {
  std::string waits_in = pc::test::read_file("/proc/" + std::to_string(pid) + "/wchan");
  return waits_in == "do_sys_poll" || waits_in == "do_epoll_wait";
}

// A mask of signals from the process's status ("SigPnd:", "SigIgn:" ...).
std::uint64_t signal_mask(pid_t pid, const std::string& field) {
  std::string status = pc::test::read_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("\n" + field + ":\t");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + field.size() + 3, nullptr, 16);
}

// True while a signal sent to the process waits to be taken.
bool signal_pending(pid_t pid) {
  return (signal_mask(pid, "SigPnd") | signal_mask(pid, "ShdPnd")) != 0;
}

bool signal_ignored(pid_t pid, int signal_number) {
  return (signal_mask(pid, "SigIgn") >> (signal_number - 1) & 1) != 0;
}

// The device: a pty pair, the slave held by the test in 1200 bit/s 7O2,
// canonical mode with echo, so that any mode a run leaves behind shows.
struct Device {
  PtyPair pty;
  termios before{};

  bool prepare() {
    if (!pty.opened() || pty.hold_slave() < 0) return false;
    termios t{};
    if (::tcgetattr(pty.slave(), &t) != 0) return false;
    t.c_iflag = ICRNL | IXON | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CREAD | HUPCL;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    return ::tcsetattr(pty.slave(), TCSANOW, &t) == 0 && ::tcgetattr(pty.slave(), &before) == 0;
  }
  bool taken() const {
    termios now = pty.mode();
    return !same_termios(now, before);
  }
  void expect_as_found(const std::string& what) const {
    termios now{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &now), 0);
    EXPECT_TRUE(same_termios(now, before))
        << what << ": before " << describe_termios(before) << ", after " << describe_termios(now);
  }
};

// A pipe of the test's: as a run's standard input, one whose writer (the
// test) never writes; as its standard output, one filled to its smallest
// capacity that nobody reads, so that whoever writes to it waits.
struct TestPipe {
  int read_end = -1;
  int write_end = -1;
  bool make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  bool make_full() {
    if (!make()) return false;
    ::fcntl(write_end, F_SETPIPE_SZ, 4096);
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    std::string filler(4096, 'x');
    while (::write(write_end, filler.data(), filler.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);
    return true;
  }
  ~TestPipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

// A loopback listener that never accepts, with its backlog filled: a further
// connect to it waits (its SYN is dropped) until the caller gives up.
struct FullListener {
  int listener = -1;
  std::vector<int> queued;
  int port = 0;
  bool make() {
    listener = pc::test::listen_on_loopback(port, 0);
    if (listener < 0) return false;
    for (int i = 0; i < 3; ++i) queued.push_back(pc::test::connect_to_loopback(port, true));
    // The handshakes that can complete have completed: the accept queue is
    // full, so every later SYN is dropped.
    return wait_until([&] { return accept_queue_full(); }, 10'000);
  }
  // A listening socket's TCP_INFO holds the accept queue's length
  // (tcpi_unacked) and its bound (tcpi_sacked).
  bool accept_queue_full() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_unacked > info.tcpi_sacked;
  }
  ~FullListener() {
    for (int fd : queued) ::close(fd);
    if (listener >= 0) ::close(listener);
  }
};

enum class Wait { stdin_pipe, stdin_terminal, stdout_pipe, stdout_terminal_stopped, connect };

const char* name_of(Wait wait) {
  switch (wait) {
    case Wait::stdin_pipe:
      return "stdin_pipe";
    case Wait::stdin_terminal:
      return "stdin_terminal";
    case Wait::stdout_pipe:
      return "stdout_pipe";
    case Wait::stdout_terminal_stopped:
      return "stdout_terminal_stopped";
    case Wait::connect:
      return "connect";
  }
  return "?";
}

const char* name_of_signal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "int";
    case SIGTERM:
      return "term";
    case SIGHUP:
      return "hup";
    case SIGQUIT:
      return "quit";
  }
  return "other";
}

struct SignalCase {
  Wait wait;
  std::vector<int> signals;  // each once the run has taken the one before; the first ends it
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << name_of(c.wait);
  for (int s : c.signals) *os << "_" << name_of_signal(s);
}

class SignalsInWaits : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(directory.made());
    directory.write_file("a.txt", "HELLO\r\n");
    ASSERT_TRUE(device.prepare());
    ASSERT_TRUE(terminal.opened());
    // SIGQUIT would leave a core file behind.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  pc::test::ScratchDirectory directory{"signals"};
  Device device;
  PtyPair terminal;
};

TEST_P(SignalsInWaits, EndTheRunByTheFirstSignalWithThePortAsFound) {
  const SignalCase& c = GetParam();
  RunSetup setup;
  setup.directory = directory.str();
  setup.com1 = device.pty.slave_path();
  setup.terminal = terminal.slave_path();
  TestPipe silent;
  TestPipe full;
  FullListener server;
  switch (c.wait) {
    case Wait::stdin_pipe:
      ASSERT_TRUE(silent.make());
      setup.stdin_fd = silent.read_end;
      break;
    case Wait::stdin_terminal:
      setup.stdin_on_terminal = true;
      break;
    case Wait::stdout_pipe:
      ASSERT_TRUE(full.make_full());
      setup.stdout_fd = full.write_end;
      setup.args = {"-v", "-cD999", "a.txt"};
      break;
    case Wait::stdout_terminal_stopped:
      ASSERT_TRUE(terminal.write("\x13"));  // Ctrl-S: the terminal takes no output
      setup.stdout_on_terminal = true;
      setup.args = {"-v", "-cD999", "a.txt"};
      break;
    case Wait::connect:
      // The listener's full accept queue is seen through TCP_INFO.
      ROVATEL_SKIP_IF_LACKING(lacks_tcp_info);
      ASSERT_TRUE(server.make());
      setup.com1 = "tcp://127.0.0.1:" + std::to_string(server.port);
      setup.args = {"a.txt"};
      break;
  }
  termios terminal_before = terminal.mode();
  RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  if (c.wait != Wait::connect) {
    ASSERT_TRUE(wait_until([&] { return device.taken() || !run.running(); }, 10'000));
  }
  // Into the wait: the run asleep in the poll of its descriptor.
  ASSERT_TRUE(wait_until([&] { return in_descriptor_wait(run.pid()) || !run.running(); }, 10'000));
  ASSERT_TRUE(run.running()) << "the run did not wait: " << run.err();

  std::int64_t sent_ms = steady_ms();
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    // The next one once the run has taken the one before.
    if (i > 0) wait_until([&] { return !signal_pending(run.pid()) || !run.running(); }, 10'000);
    run.send_signal(c.signals[i]);
  }
  Ending e = run.finish(run_limit_ms);
  std::int64_t took_ms = steady_ms() - sent_ms;
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.killed) << "the run did not end on the signal";
  EXPECT_EQ(e.signal, c.signals.front()) << "status " << e.status << ", stderr " << run.err();
  EXPECT_LT(took_ms, signal_end_bound_ms);
  std::printf("%s: ended %lld ms after the first signal\n", name_of(c.wait),
              static_cast<long long>(took_ms));
  if (c.wait != Wait::connect) device.expect_as_found(name_of(c.wait));
  EXPECT_TRUE(same_termios(terminal.mode(), terminal_before)) << "the terminal's modes changed";
}

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (Wait wait : {Wait::stdin_pipe, Wait::stdin_terminal, Wait::stdout_pipe,
                    Wait::stdout_terminal_stopped, Wait::connect}) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      cases.push_back(SignalCase{wait, {signal_number}});
    }
  }
  // Two signals: the second comes while the first is ending the run (the
  // output still pending has its bound to go).
  cases.push_back(SignalCase{Wait::stdout_pipe, {SIGTERM, SIGINT}});
  cases.push_back(SignalCase{Wait::stdout_pipe, {SIGHUP, SIGTERM}});
  cases.push_back(SignalCase{Wait::stdout_pipe, {SIGINT, SIGQUIT}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsInWaits, ::testing::ValuesIn(signal_cases()),
                         [](const auto& info) {
                           std::string name = name_of(info.param.wait);
                           for (int s : info.param.signals)
                             name += std::string("_") + name_of_signal(s);
                           return name;
                         });

// --- a name look-up that hangs ---

// The resolver of a name server that never answers.
int hanging_lookup(const char* /*host*/, const char* /*port*/, const addrinfo* /*hints*/,
                   addrinfo** /*found*/) {
  while (true) ::pause();
}

class SignalsInANameLookUp : public ::testing::TestWithParam<int> {};

// The platform started for real in a child of the test, the look-up
// replaced by one that hangs; COM1's first touch makes the connect.
TEST_P(SignalsInANameLookUp, EndTheProcessByThatSignal) {
  int signal_number = GetParam();
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  pc::test::ChildProcess child;
  ASSERT_TRUE(child.start([] {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    pc::internal::use_stand_ins(nullptr);
    pc::internal::set_name_lookup(hanging_lookup);
    ::setenv("ROVATEL_COM1", "tcp://lookup-hangs.invalid:7001", 1);
    char name[] = "rovatel";
    char* argv[] = {name, nullptr};
    pc::start(1, argv);
    pc::in_byte(pc::com1_base + pc::reg_lsr);
    ::_exit(99);  // not reached: the look-up never ends
  }));
  // The run waits for the look-up's answer, asleep in a poll.
  ASSERT_TRUE(
      wait_until([&] { return in_descriptor_wait(child.pid()) || !child.running(); }, 10'000));
  ASSERT_TRUE(child.running());
  std::int64_t sent_ms = steady_ms();
  child.send_signal(signal_number);
  Ending e = child.finish(run_limit_ms);
  std::int64_t took_ms = steady_ms() - sent_ms;
  EXPECT_FALSE(e.killed) << "the look-up held the signal up";
  EXPECT_EQ(e.signal, signal_number) << "status " << e.status;
  EXPECT_LT(took_ms, signal_end_bound_ms);
  std::printf("name look-up: ended %lld ms after the signal\n", static_cast<long long>(took_ms));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsInANameLookUp,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(name_of_signal(info.param)); });

// "rovatel --list" reads sysfs and the lock folder, where another user can
// make a read wait (a FIFO where a file should be, a hung file system):
// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT end it at once. In a private mount
// namespace the run's sysfs has one tty, whose type attribute is a FIFO
// that no one writes; the list waits in its read.
class SignalsInThePortList : public ::testing::TestWithParam<int> {};

TEST_P(SignalsInThePortList, EndItWhereverItWaits) {
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a private mount namespace";
  const char* unshare = "/usr/bin/unshare";
  if (::access(unshare, X_OK) != 0) GTEST_SKIP() << "unshare is missing";
  int signal_number = GetParam();
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  pc::test::ScratchDirectory dir{"list-signal"};
  ASSERT_TRUE(dir.made());
  std::filesystem::path fifo = dir.path() / "type";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string tty = "/sys/class/tty/ttyWAIT";
  RunSetup setup;
  setup.program = unshare;
  setup.args = {"-m",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount -t tmpfs none /sys/class/tty && mkdir " + tty + " && ln -s /sys/devices " +
                    tty + "/device && ln -s " + fifo.string() + " " + tty + "/type && exec " +
                    program + " --list"};
  RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  // A writer's open that does not wait succeeds once the list has the FIFO
  // open for reading; then the list waits in its read.
  int writer = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 || !run.running();
      },
      10'000))
      << run.err();
  ASSERT_GE(writer, 0) << run.err();
  std::int64_t sent_ms = steady_ms();
  run.send_signal(signal_number);
  Ending e = run.finish(run_limit_ms);
  std::int64_t took_ms = steady_ms() - sent_ms;
  ::close(writer);
  EXPECT_FALSE(e.killed) << "the list held the signal up";
  EXPECT_EQ(e.signal, signal_number) << "status " << e.status << ": " << run.err();
  EXPECT_LT(took_ms, signal_end_bound_ms);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsInThePortList,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(name_of_signal(info.param)); });

// A hang-up that nohup told the run to ignore stays ignored; a later
// SIGTERM still ends the run.
TEST(SignalsIgnoredAtStart, AHangUpStaysIgnored) {
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  Device device;
  ASSERT_TRUE(device.prepare());
  TestPipe silent;
  ASSERT_TRUE(silent.make());
  RunSetup setup;
  setup.com1 = device.pty.slave_path();
  setup.stdin_fd = silent.read_end;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGHUP, &ignore, &before);
  RovatelRun run(setup);
  ::sigaction(SIGHUP, &before, nullptr);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until([&] { return device.taken() || !run.running(); }, 10'000));
  EXPECT_TRUE(signal_ignored(run.pid(), SIGHUP)) << "the run let the hang-up in";
  run.send_signal(SIGHUP);
  run.send_signal(SIGTERM);
  Ending e = run.finish(run_limit_ms);
  EXPECT_EQ(e.signal, SIGTERM);
  device.expect_as_found("after SIGTERM");
}

// A process's state as the kernel shows it ('T' when stopped).
char process_state(pid_t pid) {
  std::string stat = pc::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Stopped during a run and the port's mode changed meanwhile (another
// program on the device): continued, the run puts its own mode back.
TEST(StoppedAndContinued, ThePortGetsTheRunsModeBack) {
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  pc::test::ScratchDirectory directory{"continued"};
  ASSERT_TRUE(directory.made());
  directory.write_file("a.txt", "HELLO\r\n");
  Device device;
  ASSERT_TRUE(device.prepare());
  RunSetup setup;
  setup.directory = directory.str();
  setup.com1 = device.pty.slave_path();
  setup.args = {"-cD999", "a.txt"};
  RovatelRun run(setup);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until([&] { return device.taken() || !run.running(); }, 10'000));
  // Into the pause, the port set up.
  ASSERT_TRUE(wait_until([&] { return in_descriptor_wait(run.pid()) || !run.running(); }, 10'000));
  termios run_mode = device.pty.mode();
  // SIGSTOP: a run without a shell's job control is not stopped by SIGTSTP.
  run.send_signal(SIGSTOP);
  ASSERT_TRUE(wait_until([&] { return process_state(run.pid()) == 'T'; }, signal_end_bound_ms));
  termios changed = run_mode;
  changed.c_lflag |= ICANON | ECHO;
  changed.c_oflag |= OPOST;
  ASSERT_EQ(::tcsetattr(device.pty.slave(), TCSANOW, &changed), 0);
  std::int64_t continued_ms = steady_ms();
  run.send_signal(SIGCONT);
  EXPECT_TRUE(
      wait_until([&] { return same_termios(device.pty.mode(), run_mode); }, signal_end_bound_ms))
      << "run's " << describe_termios(run_mode) << ", now " << describe_termios(device.pty.mode());
  std::printf("port mode back %lld ms after SIGCONT\n",
              static_cast<long long>(steady_ms() - continued_ms));
  run.send_signal(SIGTERM);
  Ending e = run.finish(run_limit_ms);
  EXPECT_EQ(e.signal, SIGTERM);
  device.expect_as_found("after SIGTERM");
}

// --- the configuration dialogue on a terminal ---

const std::string enter_everywhere = "\r\r\r\r\r\r\r\r";

class DialogueOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(directory.made());
    ASSERT_TRUE(terminal.opened());
    // The dialogue saves into the copy in its directory.
    std::filesystem::copy_file(program, directory.path() / "rovatel");
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  std::string copy() const { return (directory.path() / "rovatel").string(); }

  pc::test::ScratchDirectory directory{"dialogue"};
  PtyPair terminal;
};

bool in_raw_mode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_iflag & ICRNL) == 0;
}

// Ctrl-\ and Ctrl-C typed during the dialogue: the terminal's modes come
// back as they were, and the run ends by that signal.
TEST_F(DialogueOnATerminal, AQuitOrInterruptKeyGivesTheTerminalBack) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  for (auto [key, signal_number] : {std::pair{'\x1c', SIGQUIT}, std::pair{'\x03', SIGINT}}) {
    PtyPair terminal;  // one of its own: the first run's end hangs the last one up
    ASSERT_TRUE(terminal.opened());
    RunSetup setup;
    setup.program = copy();
    setup.args = {"-C"};
    setup.directory = directory.str();
    setup.terminal = terminal.slave_path();
    setup.stdin_on_terminal = true;
    setup.stdout_on_terminal = true;
    termios before = terminal.mode();
    RovatelRun run(setup);
    ASSERT_TRUE(run.started());
    std::string seen;
    ASSERT_TRUE(terminal.read_until(seen, "ENTER BAUD RATE", 10'000)) << seen;
    ASSERT_TRUE(terminal.wait_for_raw_mode(10'000));
    std::int64_t typed_ms = steady_ms();
    ASSERT_TRUE(terminal.write(std::string(1, key)));
    Ending e = run.finish(run_limit_ms);
    std::int64_t took_ms = steady_ms() - typed_ms;
    EXPECT_EQ(e.signal, signal_number) << "status " << e.status;
    EXPECT_LT(took_ms, signal_end_bound_ms);
    termios after = terminal.mode();
    EXPECT_TRUE(same_termios(after, before))
        << "before " << describe_termios(before) << ", after " << describe_termios(after);
    std::printf("signal %d typed in the dialogue: ended in %lld ms\n", signal_number,
                static_cast<long long>(took_ms));
  }
}

// The run as a shell's job: in a process group of its own, in the
// foreground of a session whose leader (this stand-in shell, a child of the
// test) holds the pty as its controlling terminal, so that Ctrl-Z stops it.
// The shell ends with the job's status (128 + the signal that ended it).
struct ShellJob {
  pc::test::ChildProcess shell;
  pid_t job = -1;

  bool start(const std::string& terminal_path, const std::string& directory,
             const std::string& program_path, const std::vector<std::string>& args) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    bool started = shell.start([&] {
      ::setsid();
      int tty = ::open(terminal_path.c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
      pid_t child = ::fork();
      if (child == 0) {
        ::setpgid(0, 0);
        while (::tcgetpgrp(tty) != ::getpgrp()) ::usleep(1000);  // the shell gives it the terminal
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::setenv("ROVATEL_COM1", "/nonexistent/rovatel-com1", 1);
        ::setenv("ROVATEL_COM2", "/nonexistent/rovatel-com2", 1);
        pc::test::exec_program(program_path, args);
      }
      ::setpgid(child, child);
      ::tcsetpgrp(tty, child);
      [[maybe_unused]] ssize_t n = ::write(report[1], &child, sizeof child);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    });
    ::close(report[1]);
    bool got = started && ::read(report[0], &job, sizeof job) == sizeof job;
    ::close(report[0]);
    return got;
  }
  char state() const { return process_state(job); }
  ~ShellJob() {
    if (job > 0) ::kill(job, SIGKILL);
  }
};

// Ctrl-Z in the dialogue, the shell's line mode put on the terminal while
// it is stopped, then fg: the dialogue's raw mode is back and the dialogue
// can be finished.
TEST_F(DialogueOnATerminal, CanBeFinishedAfterCtrlZAndFg) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  ShellJob shell;
  ASSERT_TRUE(shell.start(terminal.slave_path(), directory.str(), copy(), {"-C"}));
  std::string seen;
  ASSERT_TRUE(terminal.read_until(seen, "ENTER BAUD RATE", 10'000)) << seen;
  ASSERT_TRUE(terminal.wait_for_raw_mode(10'000));
  ASSERT_TRUE(terminal.write("\x1a"));  // Ctrl-Z
  ASSERT_TRUE(wait_until([&] { return shell.state() == 'T'; }, signal_end_bound_ms))
      << "Ctrl-Z did not stop the job: state " << shell.state();

  termios line_mode = terminal.mode();  // what a shell puts back while it waits
  line_mode.c_lflag |= ICANON | ECHO | ECHOE;
  line_mode.c_iflag |= ICRNL;
  ASSERT_EQ(::tcsetattr(terminal.master(), TCSANOW, &line_mode), 0);
  std::int64_t continued_ms = steady_ms();
  ASSERT_EQ(::kill(shell.job, SIGCONT), 0);
  ASSERT_TRUE(wait_until([&] { return in_raw_mode(terminal.mode()); }, signal_end_bound_ms))
      << "the dialogue's mode was not put back: " << describe_termios(terminal.mode());
  std::printf("raw mode back %lld ms after SIGCONT\n",
              static_cast<long long>(steady_ms() - continued_ms));

  ASSERT_TRUE(terminal.write(enter_everywhere));
  ASSERT_TRUE(terminal.read_until(seen, "CONFIGURATION DONE", 10'000)) << seen;
  Ending e = shell.shell.finish(run_limit_ms);
  EXPECT_EQ(e.status, 1) << "the shell's job ended with " << e.code();
  EXPECT_FALSE(in_raw_mode(terminal.mode())) << "the terminal was left raw";
}

}  // namespace
