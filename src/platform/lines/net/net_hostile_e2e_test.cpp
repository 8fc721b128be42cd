// build/rovatel against device servers on 127.0.0.1 that misbehave: one
// that floods the connection with Telnet commands (in the set-up, before it
// answers the COM port option, and during the run), one that asks for
// options faster than it takes the answers. The time limits of the set-up
// and of a sequence's match hold, a signal ends the run on time, and a
// flood past the bound is a device that can't be used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/byte_strings.h"
#include "platform/testing/ser2net_fixture.h"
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
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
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

}  // namespace
