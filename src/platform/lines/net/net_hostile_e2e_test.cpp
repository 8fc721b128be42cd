// build/rovatel against device servers on 127.0.0.1 that misbehave: one
// that floods the connection with Telnet commands (in the set-up, before it
// answers the COM port option, and during the run), one that asks for
// options faster than it takes the answers, and ones that stop the output
// for a while (FLOWCONTROL-SUSPEND, or no reading). The time limits of the
// set-up and of a sequence's match hold, a signal ends the run on time, a
// flood past the bound is a device that can't be used, and a stop shows on
// the terminal as a hold by the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/byte_strings.h"
#include "platform/testing/emulation.h"
#include "platform/testing/loopback.h"
#include "platform/testing/ser2net_fixture.h"
#include "platform/testing/terminal_screen.h"
#include "platform/testing/test_process.h"

namespace {

using net_test::now_ms;
using pc::test::bytes;
using pc::test::RovatelRun;

const std::string built_program = pc::test::built_rovatel();

const std::string server_agreement =
    bytes({255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3});
const std::string telnet_nop = bytes({255, 241});
const std::string on_and_off = bytes({255, 254, 0, 255, 253, 0});  // DONT, DO BINARY

// A server process on 127.0.0.1 that takes one connection, sends
// `opening`, then `flood` over and over until the connection ends, never
// reading.
class FloodingServer {
 public:
  FloodingServer(const std::string& opening, const std::string& flood) {
    int listener = pc::test::listen_on_loopback(port_);
    server_.start([listener, opening, flood] {
      int conn = ::accept(listener, nullptr, nullptr);
      std::string block = opening;
      while (block.size() < 65536) block += flood;
      std::string more;
      while (more.size() < 65536) more += flood;
      while (::send(conn, block.data(), block.size(), MSG_NOSIGNAL) > 0) block = more;
      ::_exit(0);
    });
    ::close(listener);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  pc::test::ChildProcess server_;
};

struct FloodCase {
  const char* name;
  std::string opening;  // "" : the COM port option is never answered
  std::string flood;
  std::string connect_sequence;
  int signal_after_ms;  // 0: no signal
  int code;             // the run's end: exit status, or 128 + the signal
  std::string err;      // stderr, or "" for any
  int ends_within_ms;   // from the start, or from the signal
};

class HostileServer : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    if (::access(built_program.c_str(), X_OK) != 0)
      GTEST_SKIP() << built_program << " is not built";
    ASSERT_TRUE(scratch_.made());
    scratch_.write_file("DATA.TXT", "data");
  }
  pc::test::ScratchDirectory scratch_{"hostile-server"};
};

TEST_P(HostileServer, TheRunEndsOnTime) {
  const FloodCase& c = GetParam();
  FloodingServer server(c.opening, c.flood);
  pc::test::RunSetup setup;
  setup.args = {"-fN", "-c" + c.connect_sequence, "-d", "DATA.TXT"};
  setup.com1 = server.url();
  setup.directory = scratch_.str();
  RovatelRun run(setup);
  std::int64_t from = now_ms();
  if (c.signal_after_ms > 0) {
    EXPECT_FALSE(run.wait(c.signal_after_ms).ended) << run.err();
    run.send_signal(SIGINT);
    from = now_ms();
  }
  pc::test::Ending end = run.wait(c.ends_within_ms);
  std::int64_t took_ms = now_ms() - from;
  ASSERT_TRUE(end.ended) << "still running after " << took_ms << " ms";
  EXPECT_EQ(end.code(), c.code) << run.out() << run.err();
  if (!c.err.empty()) {
    EXPECT_EQ(run.err(), "rovatel: COM1 (" + server.url() + "): " + c.err + "\n");
  }
  run.finish(1000);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HostileServer,
    ::testing::Values(
        FloodCase{"NopsInsteadOfTheAnswer", "", telnet_nop, "\"A\"", 0, 7,
                  "no answer to the COM port control option", 9000},
        FloodCase{"NopsInsteadOfTheAnswerAndSigint", "", telnet_nop, "\"A\"", 1000, 128 + SIGINT,
                  "", 3000},
        FloodCase{"NopsDuringAMatch", server_agreement, telnet_nop, "M002m\"X\"", 0, 4, "", 6000},
        FloodCase{"NopsDuringAMatchAndSigint", server_agreement, telnet_nop, "M030m\"X\"", 1500,
                  128 + SIGINT, "", 3000},
        FloodCase{"RequestsFasterThanTheAnswersAreTaken", server_agreement, on_and_off,
                  "M030m\"X\"", 0, 7,
                  "the server sends Telnet requests faster than it takes the answers", 10000}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// A server that greets the moment it accepts, before the program has set
// the frame or opened its port: the greeting is there for the connect
// sequence to match, whole, over either scheme.
class GreetingServer {
 public:
  explicit GreetingServer(bool telnet) : telnet_(telnet) {
    int listener = pc::test::listen_on_loopback(port_);
    server_.start([listener, telnet] {
      int conn = ::accept(listener, nullptr, nullptr);
      std::string greeting = (telnet ? server_agreement : "") + "HELLO\r\n";
      ::send(conn, greeting.data(), greeting.size(), MSG_NOSIGNAL);
      char buffer[4096];
      while (::recv(conn, buffer, sizeof buffer, 0) > 0) {
      }
      ::_exit(0);
    });
    ::close(listener);
  }
  std::string url() const {
    return std::string(telnet_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  bool telnet_;
  int port_ = 0;
  pc::test::ChildProcess server_;
};

class EarlyServerData : public ::testing::TestWithParam<bool> {};

TEST_P(EarlyServerData, IsKeptForTheConnectSequence) {
  if (::access(built_program.c_str(), X_OK) != 0) GTEST_SKIP() << built_program << " is not built";
  pc::test::ScratchDirectory scratch("early-data");
  ASSERT_TRUE(scratch.made());
  scratch.write_file("DATA.TXT", "data");
  GreetingServer server(GetParam());
  pc::test::RunSetup setup;
  setup.args = {"-fN", "-cM003m\"HELLO\"", "-d", "DATA.TXT"};
  setup.directory = scratch.str();
  setup.com1 = server.url();
  RovatelRun run(setup);
  EXPECT_EQ(run.finish(20000).code(), 0) << run.out() << run.err();
  EXPECT_EQ(run.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Greetings, EarlyServerData, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Rfc2217" : "RawTcp");
                         });

// A server on 127.0.0.1, served from a thread of the test: over rfc2217 it
// agrees to the options, reads everything, and once it has had `hold_after`
// bytes asks us to stop (FLOWCONTROL-SUSPEND) until told to let go, then
// resumes; over tcp it stops reading instead, with a small window.
class StoppingServer {
 public:
  explicit StoppingServer(bool telnet) : telnet_(telnet) {
    listener_ = pc::test::listen_on_loopback(port_, 1, telnet ? 0 : 4096);
    thread_ = std::thread([this] { serve(); });
  }
  ~StoppingServer() {
    let_go_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const {
    return std::string(telnet_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }
  void let_go() { let_go_ = true; }
  std::size_t received() const { return received_; }

 private:
  static constexpr std::size_t hold_after = 300;
  void serve() {
    pollfd l{listener_, POLLIN, 0};
    if (::poll(&l, 1, 10000) != 1) return;
    int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    if (telnet_) ::send(conn, server_agreement.data(), server_agreement.size(), MSG_NOSIGNAL);
    bool held = false;
    bool resumed = false;
    for (;;) {
      if (held && !resumed && let_go_) {
        resumed = true;
        const std::string resume = bytes({255, 250, 44, 109, 255, 240});
        if (telnet_) ::send(conn, resume.data(), resume.size(), MSG_NOSIGNAL);
      }
      bool reading = !held || resumed || telnet_;
      pollfd p{conn, static_cast<short>(reading ? POLLIN : 0), 0};
      ::poll(&p, 1, 10);
      if (!reading) continue;
      char buffer[4096];
      ssize_t n = ::recv(conn, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) received_ += static_cast<std::size_t>(n);
      if (!held && received_ >= hold_after) {
        held = true;
        const std::string suspend = bytes({255, 250, 44, 108, 255, 240});
        if (telnet_) ::send(conn, suspend.data(), suspend.size(), MSG_NOSIGNAL);
      }
    }
    ::close(conn);
  }
  bool telnet_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> let_go_{false};
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

class HeldByTheServer : public ::testing::TestWithParam<bool> {};

TEST_P(HeldByTheServer, ShowsOnTheTerminalAndInTheTraceUntilItLetsGo) {
  // A server that stops reading shows by the bytes its connection has not sent.
  if (!GetParam()) ROVATEL_SKIP_IF_LACKING(lacks_unsent_byte_count);
  if (::access(built_program.c_str(), X_OK) != 0) GTEST_SKIP() << built_program << " is not built";
  pc::test::ScratchDirectory scratch("held-by-server");
  ASSERT_TRUE(scratch.made());
  // A server that stops reading takes some 4 KB into its kernel first.
  const std::string data(GetParam() ? 4000 : 10000, 'd');
  scratch.write_file("BIG.TXT", data);
  pc::test::PtyPair console;
  ASSERT_TRUE(console.opened());
  StoppingServer server(GetParam());
  pc::test::RunSetup setup;
  setup.args = {"-b9600", "-fN", "-c", "-d", "BIG.TXT"};
  setup.directory = scratch.str();
  setup.com1 = server.url();
  setup.terminal = console.slave_path();
  setup.environment = {{"ROVATEL_TRACE", scratch.str() + "/run.trace"}};
  RovatelRun run(setup);
  pc::test::PtyListener terminal(console);
  run.listen(terminal);
  const std::string held_two = "held by the server 0:02";
  const std::int64_t deadline = now_ms() + 30000;
  while (terminal.heard().find(held_two) == std::string::npos && now_ms() < deadline) {
    ASSERT_FALSE(run.wait(50).ended) << run.err() << terminal.heard();
  }
  EXPECT_NE(terminal.heard().find(held_two), std::string::npos) << terminal.heard();
  server.let_go();
  pc::test::Ending ending = run.finish(30000);
  EXPECT_EQ(ending.code(), 0) << run.err();
  EXPECT_GE(server.received(), data.size());
  std::ifstream trace_file(scratch.str() + "/run.trace");
  std::stringstream trace;
  trace << trace_file.rdbuf();
  EXPECT_NE(trace.str().find("FLOW_HELD the server"), std::string::npos) << trace.str();
  EXPECT_NE(trace.str().find("FLOW_RELEASED the server"), std::string::npos);
}

// A server that never reads again: the kernel's time-out ends the run, and
// the line says it was that hold.
TEST(HeldByTheServerForGood, TheRunEndsSayingSo) {
  ROVATEL_SKIP_IF_LACKING(lacks_unsent_byte_count);
  if (::access(built_program.c_str(), X_OK) != 0) GTEST_SKIP() << built_program << " is not built";
  pc::test::ScratchDirectory scratch("held-for-good");
  ASSERT_TRUE(scratch.made());
  scratch.write_file("BIG.TXT", std::string(12000, 'd'));
  StoppingServer server(false);
  pc::test::RunSetup setup;
  setup.args = {"-b9600", "-fN", "-c", "-d", "BIG.TXT"};
  setup.directory = scratch.str();
  setup.com1 = server.url();
  RovatelRun run(setup);
  pc::test::Ending ending = run.finish(60000);
  EXPECT_EQ(ending.code(), 7);
  const std::string said =
      "rovatel: COM1 (" + server.url() + "): held by the server: it took no data for ";
  EXPECT_EQ(run.err().substr(0, said.size()), said) << run.err();
  // Lost in the middle of the file: the line says how much of it went.
  EXPECT_NE(run.err().find(" s, then the connection timed out in BIG.TXT: "), std::string::npos)
      << run.err();
  EXPECT_TRUE(run.err().ends_with(" of 12000 bytes sent\n")) << run.err();
}

INSTANTIATE_TEST_SUITE_P(Stops, HeldByTheServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FlowControlSuspend" : "NoReading");
                         });

}  // namespace
