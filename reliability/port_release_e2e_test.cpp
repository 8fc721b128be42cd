// The port given back on every way a run of build/rovatel ends, on a pty
// pair: the test holds the master as the remote device and keeps the slave
// open with distinctive settings; after the run the slave's termios must be
// exactly as before, its exclusive mode off and its lock file (in /var/lock)
// gone. Every signal whose default ends a process, crashes among them, and
// the terminal of the dialogue after a crash; a file that became a FIFO
// before it was opened. Also exclusive use, a device lost during a run, a
// run killed with SIGKILL (its lock found stale by the next), and a megabyte
// of hostile bytes from the remote end.
// Real clock; bounds are generous.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/test_process.h"

namespace {

using namespace pc::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int run_limit_ms = 60'000;
constexpr char xoff = 0x13;
const std::string overflow_report =
    "<<< ROVATEL: Communications Error: Receive Buffer Overflow  >>>\r\n";

// A pty pair whose slave carries settings no run would choose: 1200 bit/s,
// 7 data bits, odd parity, 2 stop bits, no CLOCAL, canonical mode with echo,
// the kernel's XON/XOFF on.
struct PtyDevice {
  int master = -1;
  int slave = -1;
  std::string slave_path;
  termios before{};

  bool open_pair() {
    // Close-on-exec: a run holding a copy of the master would keep the
    // device alive after the test closes it.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    slave_path = ::ptsname(master);
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return false;
    termios t{};
    if (::tcgetattr(slave, &t) != 0) return false;
    t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CREAD | HUPCL;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    if (::tcsetattr(slave, TCSANOW, &t) != 0) return false;
    return ::tcgetattr(slave, &before) == 0;
  }
  ~PtyDevice() {
    if (slave >= 0) ::close(slave);
    close_master();
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  bool settings_changed() const {
    termios now{};
    return ::tcgetattr(slave, &now) == 0 && !same_termios(now, before);
  }
  bool exclusive() const {
    int on = 0;
    return ::ioctl(slave, TIOCGEXCL, &on) == 0 && on != 0;
  }
  // The lock file that the machine's serial programs look for.
  std::filesystem::path lock_file() const {
    return "/var/lock/LCK..pts_" + std::filesystem::path(slave_path).filename().string();
  }
  bool locked() const {
    return std::filesystem::exists(std::filesystem::symlink_status(lock_file()));
  }
  std::string termios_now() const {
    termios now{};
    ::tcgetattr(slave, &now);
    return describe_termios(now);
  }
};

// A run that ended by itself within its bound (not killed at the limit).
bool ended_by_itself(const Ending& e) {
  return e.ended && !e.killed;
}

class PortRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(built_rovatel().c_str(), X_OK), 0) << "build the rovatel target first";
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(device_.open_pair()) << std::strerror(errno);
    dir_.write_file("a.txt", "HELLO\r\n");
    std::string big;
    for (int i = 0; i < 100'000; ++i) big.push_back(static_cast<char>('A' + i % 26));
    dir_.write_file("big.txt", big);
    dir_.write_file("part.txt", big.substr(0, 5000));
  }

  // A run of build/rovatel in the test's directory with COM1 on the pty.
  RunSetup run_with(const std::vector<std::string>& args) const {
    RunSetup setup;
    setup.args = args;
    setup.directory = dir_.str();
    setup.com1 = device_.slave_path;
    return setup;
  }

  // Reads what the run sent from the master, for `ms`, or until `done`.
  void follow_line(int ms, const std::function<bool()>& done = nullptr) {
    auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until && !(done && done())) {
      pollfd fd{device_.master, POLLIN, 0};
      ::poll(&fd, 1, 5);
      read_line();
    }
  }
  void read_line() {
    char chunk[4096];
    ssize_t got;
    while (device_.master >= 0 && (got = ::read(device_.master, chunk, sizeof chunk)) > 0) {
      line_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Waits until the run has taken the port over (the slave's settings
  // changed); false when it did not within the bound.
  bool wait_for_port_taken() {
    follow_line(10'000, [&] { return device_.settings_changed(); });
    return device_.settings_changed();
  }

  void expect_port_given_back(const std::string& what) {
    termios after{};
    ASSERT_EQ(::tcgetattr(device_.slave, &after), 0);
    EXPECT_TRUE(same_termios(after, device_.before))
        << what << ": before " << describe_termios(device_.before) << ", after "
        << describe_termios(after);
    EXPECT_FALSE(device_.exclusive()) << what << ": the device is still in exclusive mode";
    EXPECT_FALSE(device_.locked()) << what << ": " << device_.lock_file() << " was left";
  }

  ScratchDirectory dir_{"release"};
  PtyDevice device_;
  std::string line_;  // what the remote end received
};

// --- every exit status ---

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool port_taken;  // the run reaches the port
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitStatuses : public PortRelease, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatuses, GiveThePortBackAsFound) {
  const StatusCase& c = GetParam();
  RovatelRun run(run_with(c.args));
  bool taken = false;
  follow_line(run_limit_ms, [&] {
    taken = taken || device_.settings_changed();
    return !run.running();
  });
  Ending e = run.finish(run_limit_ms);
  read_line();
  ASSERT_TRUE(ended_by_itself(e));
  EXPECT_EQ(e.status, c.status) << run.out() << run.err();
  EXPECT_EQ(e.signal, 0);
  if (!c.port_taken) {
    EXPECT_EQ(line_, "");
  }
  expect_port_given_back(c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Release, ExitStatuses,
    ::testing::Values(StatusCase{"sent", {"-cr", "a.txt"}, 0, true},
                      StatusCase{"invalid_option", {"-x", "a.txt"}, 1, false},
                      StatusCase{"one_name_unmatched", {"a.txt", "missing.txt"}, 2, true},
                      StatusCase{"nothing_matched", {"none*.txt"}, 3, false},
                      StatusCase{"connect_failed", {"-cM001m\"NEVER\"", "a.txt"}, 4, true},
                      StatusCase{"disconnect_failed", {"-dM001m\"NEVER\"", "a.txt"}, 5, true},
                      StatusCase{"both_failed", {"-cM001m\"NEVER\"", "-dM001m\"NEVER\""}, 6, true},
                      StatusCase{"line_sequence_failed", {"-lM001m\"NEVER\"", "a.txt"}, 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- signals ---

enum class Phase { connect_wait, sending, held_by_xoff, line_sequence };

struct SignalCase {
  const char* name;
  int signal_number;
  Phase phase;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class Signals : public PortRelease, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheRunByTheSignalWithThePortGivenBack) {
  const SignalCase& c = GetParam();
  std::vector<std::string> args;
  switch (c.phase) {
    case Phase::connect_wait:
      args = {"-cD999", "a.txt"};
      break;
    case Phase::sending:
      args = {"-b1200", "big.txt"};
      break;
    case Phase::held_by_xoff:
      args = {"-b1200", "-fX", "big.txt"};
      break;
    case Phase::line_sequence:
      args = {"-lD999", "a.txt"};
      break;
  }
  RovatelRun run(run_with(args));
  ASSERT_TRUE(wait_for_port_taken()) << run.err();
  if (c.phase == Phase::connect_wait) {
    follow_line(300);
    EXPECT_EQ(line_, "");
  } else if (c.phase == Phase::line_sequence) {
    follow_line(10'000, [&] { return line_ == "HELLO\r\n"; });
    ASSERT_EQ(line_, "HELLO\r\n") << "the line sequence does not run after the first line";
  } else {
    follow_line(10'000, [&] { return line_.size() >= 10; });
    ASSERT_GE(line_.size(), 10u) << "the file is not being sent";
  }
  if (c.phase == Phase::held_by_xoff) {
    ASSERT_EQ(::write(device_.master, &xoff, 1), 1);
    follow_line(300);  // the byte in flight may still arrive
    std::size_t held_at = line_.size();
    follow_line(700);
    EXPECT_EQ(line_.size(), held_at) << "bytes were sent under XOFF";
  }
  ASSERT_TRUE(run.running());
  run.send_signal(c.signal_number);
  Ending e = run.finish(10'000);
  ASSERT_TRUE(ended_by_itself(e)) << "the run did not end on the signal";
  EXPECT_EQ(e.signal, c.signal_number) << "status " << e.status;
  expect_port_given_back(c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Release, Signals,
    ::testing::Values(SignalCase{"int_in_connect", SIGINT, Phase::connect_wait},
                      SignalCase{"term_in_connect", SIGTERM, Phase::connect_wait},
                      SignalCase{"hup_in_connect", SIGHUP, Phase::connect_wait},
                      SignalCase{"int_while_sending", SIGINT, Phase::sending},
                      SignalCase{"term_while_sending", SIGTERM, Phase::sending},
                      SignalCase{"hup_while_sending", SIGHUP, Phase::sending},
                      SignalCase{"int_under_xoff", SIGINT, Phase::held_by_xoff},
                      SignalCase{"term_under_xoff", SIGTERM, Phase::held_by_xoff},
                      SignalCase{"hup_under_xoff", SIGHUP, Phase::held_by_xoff},
                      SignalCase{"quit_in_connect", SIGQUIT, Phase::connect_wait},
                      SignalCase{"quit_while_sending", SIGQUIT, Phase::sending},
                      SignalCase{"int_in_line_sequence", SIGINT, Phase::line_sequence},
                      SignalCase{"term_in_line_sequence", SIGTERM, Phase::line_sequence}),
    [](const auto& info) { return std::string(info.param.name); });

// --- every other signal that ends a process ---

enum class EndKind { like_ctrl_c, crash };

struct EndingCase {
  const char* name;
  int signal_number;
  EndKind kind;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<EndingCase>& ending_cases() {
  static const std::vector<EndingCase> cases = {
      {"usr1", SIGUSR1, EndKind::like_ctrl_c},
      {"usr2", SIGUSR2, EndKind::like_ctrl_c},
      {"alrm", SIGALRM, EndKind::like_ctrl_c},
      {"xcpu", SIGXCPU, EndKind::like_ctrl_c},
      {"vtalrm", SIGVTALRM, EndKind::like_ctrl_c},
      {"prof", SIGPROF, EndKind::like_ctrl_c},
      {"pwr", SIGPWR, EndKind::like_ctrl_c},
      {"sys", SIGSYS, EndKind::like_ctrl_c},
      {"io", SIGIO, EndKind::like_ctrl_c},
      {"stkflt", SIGSTKFLT, EndKind::like_ctrl_c},
      {"rtmin", SIGRTMIN, EndKind::like_ctrl_c},
      {"rtmax", SIGRTMAX, EndKind::like_ctrl_c},
      {"segv", SIGSEGV, EndKind::crash},
      {"bus", SIGBUS, EndKind::crash},
      {"fpe", SIGFPE, EndKind::crash},
      {"ill", SIGILL, EndKind::crash},
      {"abrt", SIGABRT, EndKind::crash},
      {"trap", SIGTRAP, EndKind::crash},
  };
  return cases;
}

class EndingSignals : public PortRelease, public ::testing::WithParamInterface<EndingCase> {
 protected:
  void SetUp() override {
    PortRelease::SetUp();
    rlimit no_core{0, 0};  // a crash's core file is not what is looked at
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
};

// While a file is being sent: the run ends by the signal itself, the port as
// found; one that ends a run as Ctrl-C does also says what was sent.
TEST_P(EndingSignals, EndTheRunByTheSignalWithThePortGivenBack) {
  const EndingCase& c = GetParam();
  if (c.signal_number == SIGRTMAX) ROVATEL_SKIP_IF_LACKING(lacks_top_realtime_signals);
  RovatelRun run(run_with({"-b1200", "big.txt"}));
  ASSERT_TRUE(wait_for_port_taken()) << run.err();
  follow_line(10'000, [&] { return line_.size() >= 10; });
  ASSERT_GE(line_.size(), 10u) << "the file is not being sent";
  ASSERT_TRUE(run.running());
  run.send_signal(c.signal_number);
  pc::test::Ending e = run.finish(10'000);
  ASSERT_TRUE(ended_by_itself(e)) << "the run did not end on the signal";
  EXPECT_EQ(e.signal, c.signal_number) << "status " << e.status << run.err();
  expect_port_given_back(c.name);
  if (c.kind == EndKind::like_ctrl_c) {
    EXPECT_NE(run.err().find("rovatel: interrupted in big.txt: "), std::string::npos) << run.err();
  }
}

INSTANTIATE_TEST_SUITE_P(Release, EndingSignals, ::testing::ValuesIn(ending_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash in the configuration dialogue, which holds the terminal in raw
// mode: the terminal's modes come back before the process ends by it.
TEST_F(PortRelease, ACrashInTheDialogueGivesTheTerminalBack) {
  ROVATEL_SKIP_IF_LACKING(lacks_own_program_file);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ASSERT_TRUE(copy_built_rovatel(dir_.path() / "rovatel"));
  for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS}) {
    PtyPair terminal;  // one of its own: the previous run's end hangs the last one up
    ASSERT_TRUE(terminal.opened());
    RunSetup setup;
    setup.program = (dir_.path() / "rovatel").string();
    setup.args = {"-C"};
    setup.directory = dir_.str();
    setup.terminal = terminal.slave_path();
    setup.stdin_on_terminal = true;
    setup.stdout_on_terminal = true;
    termios before = terminal.mode();
    RovatelRun run(setup);
    std::string seen;
    ASSERT_TRUE(terminal.read_until(seen, "ENTER BAUD RATE", 10'000)) << seen;
    ASSERT_TRUE(terminal.wait_for_raw_mode(10'000));
    run.send_signal(signal_number);
    pc::test::Ending e = run.finish(10'000);
    EXPECT_EQ(e.signal, signal_number) << "status " << e.status;
    termios after = terminal.mode();
    EXPECT_TRUE(same_termios(after, before))
        << "signal " << signal_number << ": before " << describe_termios(before) << ", after "
        << describe_termios(after);
  }
}

// --- a name that is no longer a regular file when it is opened ---

// The first file is found before the connect sequence and opened after it:
// made a FIFO in between, it is passed over as missing at once, never waited
// on; the next file is sent.
TEST_F(PortRelease, AFileReplacedByAFifoBeforeItsOpenIsMissing) {
  dir_.write_file("first.txt", "FIRST\r\n");
  RovatelRun run(run_with({"-c\"READY\"m\"GO\"", "first.txt", "a.txt"}));
  follow_line(10'000, [&] { return line_.find("READY") != std::string::npos || !run.running(); });
  ASSERT_NE(line_.find("READY"), std::string::npos) << run.out() << run.err();
  std::string fifo = (dir_.path() / "first.txt").string();
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::write(device_.master, "GO", 2), 2);
  follow_line(run_limit_ms, [&] { return !run.running(); });
  pc::test::Ending e = run.finish(10'000);
  read_line();
  ASSERT_TRUE(ended_by_itself(e)) << "the open of the FIFO held the run";
  EXPECT_EQ(e.status, 2) << run.out() << run.err();
  EXPECT_NE(run.out().find("first.txt missing\r\n"), std::string::npos) << run.out();
  EXPECT_NE(line_.find("READYHELLO\r\n"), std::string::npos) << line_;
  EXPECT_EQ(line_.find("FIRST"), std::string::npos) << line_;
  expect_port_given_back("after the FIFO");
}

// --- exclusive use ---

TEST_F(PortRelease, ASecondRunIsRefusedWhileTheFirstHoldsTheDevice) {
  RovatelRun first(run_with({"-cD020", "a.txt"}));
  ASSERT_TRUE(wait_for_port_taken()) << first.err();
  RovatelRun second(run_with({"a.txt"}));
  Ending refused = second.finish(10'000);
  ASSERT_TRUE(ended_by_itself(refused));
  EXPECT_EQ(refused.status, 7);
  std::string err = second.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("rovatel: COM1 (" + device_.slave_path + "): in use by process " +
                          std::to_string(first.pid()),
                      0),
            0u)
      << err;
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(read_file(device_.lock_file()), lock_file_text(first.pid())) << "the first run's lock";

  follow_line(run_limit_ms, [&] { return !first.running(); });
  Ending e = first.finish(run_limit_ms);
  read_line();
  ASSERT_TRUE(ended_by_itself(e));
  EXPECT_EQ(e.status, 0) << first.out() << first.err();
  EXPECT_EQ(line_, "HELLO\r\n");
  expect_port_given_back("first run");
}

// A run killed with SIGKILL gives nothing back: the next run finds its lock
// stale, says so in one line, and takes the port.
TEST_F(PortRelease, ALockLeftByAKilledRunIsFoundStaleByTheNext) {
  RovatelRun killed(run_with({"-cD999", "a.txt"}));
  ASSERT_TRUE(wait_for_port_taken()) << killed.err();
  EXPECT_EQ(read_file(device_.lock_file()), lock_file_text(killed.pid()));
  killed.send_signal(SIGKILL);
  ASSERT_EQ(killed.finish(10'000).signal, SIGKILL);
  ASSERT_TRUE(device_.locked());
  // The killed run's exclusive flag stays with the tty while the test holds
  // it open; the last close would clear it.
  ASSERT_EQ(::ioctl(device_.slave, TIOCNXCL), 0);

  RovatelRun next(run_with({"a.txt"}));
  follow_line(run_limit_ms, [&] { return !next.running(); });
  Ending e = next.finish(run_limit_ms);
  ASSERT_TRUE(ended_by_itself(e));
  EXPECT_EQ(e.status, 0) << next.err();
  EXPECT_EQ(next.err(), "rovatel: COM1 (" + device_.slave_path + "): removed the stale lock file " +
                            device_.lock_file().string() + " of process " +
                            std::to_string(killed.pid()) + ", which no longer runs\n");
  EXPECT_FALSE(device_.locked());
}

// --- a device lost during the run ---

struct LossCase {
  const char* name;
  std::vector<std::string> args;
  bool wait_for_bytes;
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceLost : public PortRelease, public ::testing::WithParamInterface<LossCase> {};

TEST_P(DeviceLost, EndsTheRunWithSevenWithinASecond) {
  const LossCase& c = GetParam();
  RovatelRun run(run_with(c.args));
  ASSERT_TRUE(wait_for_port_taken()) << run.err();
  if (c.wait_for_bytes) follow_line(10'000, [&] { return line_.size() >= 10; });
  follow_line(200);
  ASSERT_TRUE(run.running());
  auto lost_at = Clock::now();
  device_.close_master();
  Ending e = run.finish(10'000);
  auto took_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - lost_at).count();
  ASSERT_TRUE(ended_by_itself(e));
  EXPECT_EQ(e.status, 7) << run.err();
  std::string err = run.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("COM1"), std::string::npos) << err;
  // A second is the goal; the bound leaves room for a busy machine.
  EXPECT_LT(took_ms, 3000) << "the run took " << took_ms << " ms to notice the lost device";
  EXPECT_FALSE(device_.locked()) << device_.lock_file() << " was left";
  std::printf("%s: ended %lld ms after the device was lost\n", c.name,
              static_cast<long long>(took_ms));
}

INSTANTIATE_TEST_SUITE_P(
    Release, DeviceLost,
    ::testing::Values(LossCase{"in_connect_wait", {"-cD999", "a.txt"}, false},
                      LossCase{"in_match", {"-cM099m\"NEVER\"", "a.txt"}, false},
                      LossCase{"while_sending", {"-b1200", "big.txt"}, true},
                      LossCase{"under_xoff", {"-b1200", "-fX", "big.txt"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hostile line input ---

// A megabyte of random bytes, XON, XOFF, FFh and NUL among them, never "X".
std::string hostile_bytes() {
  std::mt19937 random(7);
  std::string bytes(1u << 20, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(random() & 0xFF);
    if (b == 'X') b = '\xFF';
  }
  for (std::size_t i = 0; i + 4 < bytes.size(); i += 4096) {
    bytes[i] = 0x11;
    bytes[i + 1] = 0x13;
    bytes[i + 2] = '\xFF';
    bytes[i + 3] = '\0';
  }
  return bytes;
}

struct HostileCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool overflow_reported;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileInput : public PortRelease, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileInput, NoCrashOverflowReportedAndTheFileSentWhole) {
  const HostileCase& c = GetParam();
  std::string hostile = hostile_bytes();
  RovatelRun run(run_with(c.args));
  ASSERT_TRUE(wait_for_port_taken()) << run.err();
  std::size_t written = 0;
  while (run.running()) {
    if (written < hostile.size()) {
      ssize_t n = ::write(device_.master, hostile.data() + written,
                          std::min<std::size_t>(4096, hostile.size() - written));
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    pollfd fd{device_.master, POLLIN, 0};
    ::poll(&fd, 1, 1);
    read_line();
  }
  Ending e = run.finish(run_limit_ms);
  read_line();
  ASSERT_TRUE(ended_by_itself(e));
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.status, c.status) << run.out() << run.err();
  std::string out = run.out();
  if (c.overflow_reported) {
    EXPECT_NE(out.find(overflow_report), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("Parity"), std::string::npos) << out;
  EXPECT_EQ(out.find("Framing"), std::string::npos) << out;
  EXPECT_EQ(out.find("Break"), std::string::npos) << out;
  std::printf("%s: %zu hostile bytes reached the line\n", c.name, written);
  if (c.args.back() == "part.txt") {
    EXPECT_TRUE(line_ == read_file(dir_.path() / "part.txt"))
        << "the file's bytes came out changed: " << line_.size() << " bytes";
  }
  expect_port_given_back(c.name);
}

// The remote's bytes are taken at the line's rate (9600 bit/s here, 960
// bytes a second), so the overflow cases leave them untaken for a pause
// that holds more than the buffer's 4091 bytes: 5 s, 4800 bytes.
INSTANTIATE_TEST_SUITE_P(
    Release, HostileInput,
    ::testing::Values(HostileCase{"during_a_match", {"-cD050M005m\"X\"", "a.txt"}, 4, true},
                      HostileCase{"during_a_flush", {"-cD050f", "a.txt"}, 4, true},
                      HostileCase{"during_a_transfer", {"-fN", "part.txt"}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
