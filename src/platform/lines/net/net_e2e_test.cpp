// build/rovatel with COM1 on a serial device server: a real ser2net on
// 127.0.0.1 bridging a pty pair whose master the test holds as the device.
// Files arrive exact over RFC 2217 and raw TCP, the frame set by the options
// reaches the pty, an XOFF from the device stops the line, a connect
// sequence matches, and a server that goes away, never answers or turns the
// connection away is a device that can't be used (status 7 and its line on
// stderr).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/loopback.h"
#include "platform/testing/ser2net_fixture.h"
#include "platform/testing/test_process.h"

namespace {

using net_test::now_ms;
using net_test::Ser2netBridge;
using pc::test::RovatelRun;

const std::string built_program = pc::test::built_rovatel();
constexpr int status_device_unusable = 7;

// One run of rovatel in `dir`, COM1 on `com1`, standard input empty, no
// controlling terminal (the banner is dropped), stdout and stderr kept.
pc::test::RunSetup run_in(const std::vector<std::string>& args, const std::string& com1,
                          const std::string& dir = "/tmp") {
  pc::test::RunSetup setup;
  setup.args = args;
  setup.com1 = com1;
  setup.directory = dir;
  return setup;
}

bool program_available() {
  return ::access(built_program.c_str(), X_OK) == 0;
}

// The driver placeholder ends every run at once with status 0; the real one
// reports an invalid option and ends with status 1.
bool driver_is_real() {
  static const bool real = [] {
    RovatelRun probe(run_in({"-x"}, "/nonexistent/rovatel-com1"));
    return probe.wait(10000).code() == 1 && probe.out().find("Invalid Option") != std::string::npos;
  }();
  return real;
}

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_available()) GTEST_SKIP() << built_program << " is not built";
    if (!driver_is_real()) GTEST_SKIP() << built_program << " is still the placeholder driver";
    if (net_test::ser2net_path().empty()) {
      GTEST_SKIP() << "ser2net is not installed (apt-get install -y ser2net)";
    }
    std::string why;
    ASSERT_TRUE(bridge_.start(why)) << why;
    ASSERT_TRUE(scratch_.made());
    dir_ = scratch_.str();
  }

  void write_file(const std::string& name, const std::string& data) const {
    scratch_.write_file(name, data);
  }

  Ser2netBridge bridge_;
  pc::test::ScratchDirectory scratch_{"net-run"};
  std::string dir_;
};

std::string every_byte_value(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i)
    data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return data;
}

std::string text_of_size(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + " of the file\r\n";
  }
  text.resize(size);
  return text;
}

TEST_F(NetworkEndToEnd, AFileArrivesExactOverRfc2217AndRawTcp) {
  const std::string data = every_byte_value(1500);
  write_file("DATA.BIN", data);
  for (const std::string& url : {bridge_.rfc2217_url(), bridge_.tcp_url()}) {
    RovatelRun run(run_in({"-fN", "-c", "-d", "DATA.BIN"}, url, dir_));
    std::string at_device = bridge_.read_device(data.size(), 20000);
    EXPECT_EQ(run.wait(10000).code(), 0) << url << "\n" << run.err();
    EXPECT_EQ(at_device.size(), data.size()) << url;
    EXPECT_TRUE(at_device == data) << url;
    EXPECT_EQ(bridge_.read_device(1, 200), "") << url << ": nothing after the file";
    EXPECT_EQ(run.err(), "") << url;
    EXPECT_TRUE(pc::test::wait_until([&] { return !bridge_.server_holds_device(); }, 5000))
        << url << ": the server still holds the device";
  }
}

TEST_F(NetworkEndToEnd, ConnectSequenceMatchesAndTheFrameReachesThePty) {
  const std::string text = "first line\r\nsecond line\r\n";
  write_file("TEXT.TXT", text);
  RovatelRun run(
      run_in({"-b2400", "-n7", "-pE", "-s2", "-fN", "-cM010\"HELLO\"m\"GO\"", "-d", "TEXT.TXT"},
             bridge_.rfc2217_url(), dir_));
  EXPECT_EQ(bridge_.read_device(5, 10000), "HELLO") << run.err();
  termios t{};
  ASSERT_TRUE(bridge_.termios_now(t));
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "two stop bits";
  bridge_.write_device("...GO");
  EXPECT_EQ(bridge_.read_device(text.size(), 10000), text);
  EXPECT_EQ(run.wait(10000).code(), 0) << run.out() << run.err();
}

TEST_F(NetworkEndToEnd, AnXoffFromTheDeviceStopsTheLineUntilXon) {
  const std::string data = text_of_size(3000);
  write_file("DATA.TXT", data);
  RovatelRun run(run_in({"-fX", "-c", "-d", "DATA.TXT"}, bridge_.rfc2217_url(), dir_));
  std::string got = bridge_.read_device(300, 10000);
  ASSERT_EQ(got.size(), 300u) << run.err();
  bridge_.write_device("\x13");
  // What was already on its way still comes; then the line stays quiet.
  std::size_t at_xoff = got.size();
  for (std::string more; !(more = bridge_.read_device(data.size(), 300)).empty();) got += more;
  std::size_t after_xoff = got.size() - at_xoff;
  EXPECT_LE(after_xoff, 32u) << "bytes that kept coming after the XOFF";
  EXPECT_EQ(bridge_.read_device(1, 700), "") << "the line must stay stopped";
  EXPECT_TRUE(run.running());
  bridge_.write_device("\x11");
  got += bridge_.read_device(data.size() - got.size(), 20000);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(run.wait(10000).code(), 0) << run.err();
  std::cout << "[ measured ] bytes after the XOFF: " << after_xoff << "\n";
}

TEST_F(NetworkEndToEnd, ServerGoingAwayMidRunIsStatus7WithinASecond) {
  const std::string data = text_of_size(20000);
  write_file("BIG.TXT", data);
  for (bool telnet : {true, false}) {
    Ser2netBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.start(why)) << why;
    std::string url = telnet ? bridge.rfc2217_url() : bridge.tcp_url();
    RovatelRun run(run_in({"-fN", "-c", "-d", "BIG.TXT"}, url, dir_));
    ASSERT_EQ(bridge.read_device(200, 10000).size(), 200u) << run.err();
    bridge.kill_server();
    std::int64_t killed = now_ms();
    int status = run.wait(5000).code();
    std::int64_t took_ms = now_ms() - killed;
    EXPECT_EQ(status, status_device_unusable) << url;
    EXPECT_LT(took_ms, 1000) << url;
    std::string prefix = "rovatel: COM1 (" + url + "): ";
    EXPECT_EQ(run.err().substr(0, prefix.size()), prefix) << run.err();
    EXPECT_GT(run.err().size(), prefix.size() + 1) << "a reason follows";
    std::cout << "[ measured ] " << url.substr(0, url.find(':')) << ": status " << status
              << " after " << took_ms << " ms\n";
  }
}

TEST_F(NetworkEndToEnd, AServerThatCannotBeUsedIsStatus7AndNothingIsSent) {
  write_file("DATA.TXT", "never sent");
  int unused_port = pc::test::free_loopback_port();
  const std::string refused =
      "the server refused the connection: nothing listens on that port, or another connection "
      "holds it";
  struct Case {
    std::string url;
    std::string reason;
    std::string shown_url = url;  // a long value is cut in the line
  };
  const std::string long_port(120'000, '7');
  const std::vector<Case> cases = {
      {"tcp://127.0.0.1:" + std::to_string(unused_port), refused},
      // A port past 16 bits would wrap to another port: refused.
      {"tcp://127.0.0.1:" + std::to_string(65536 + bridge_.tcp_port),
       "the port \"" + std::to_string(65536 + bridge_.tcp_port) +
           "\" is out of range (1 to 65535)"},
      {"rfc2217://127.0.0.1:" + long_port,
       "the port \"77777777777777777777...\" (120000 characters) is out of range (1 to 65535)",
       ("rfc2217://127.0.0.1:" + long_port).substr(0, 120) + "..."},
      {"rfc2217://127.0.0.1:" + std::to_string(unused_port), refused},
      {"tcp://127.0.0.1", "expected HOST:PORT"},
      // A raw port does not speak Telnet: the option is never answered.
      {"rfc2217://127.0.0.1:" + std::to_string(bridge_.tcp_port),
       "no answer to the COM port control option"},
  };
  for (const Case& c : cases) {
    RovatelRun run(run_in({"-fN", "-c\"HELLO\"", "-d", "DATA.TXT"}, c.url, dir_));
    EXPECT_EQ(run.wait(15000).code(), status_device_unusable) << c.shown_url;
    EXPECT_EQ(run.err(), "rovatel: COM1 (" + c.shown_url + "): " + c.reason + "\n");
    EXPECT_EQ(run.out(), "") << c.shown_url;
  }
  // Only the Telnet offers sent to the raw port reached the device, no data.
  const unsigned char offer_bytes[] = {0xFF, 0xFB, 0x2C, 0xFF, 0xFB, 0x00, 0xFF, 0xFB,
                                       0x03, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x03};
  const std::string offers(reinterpret_cast<const char*>(offer_bytes), sizeof offer_bytes);
  EXPECT_EQ(bridge_.read_device(offers.size() + 1, 300), offers);
}

// ser2net turns away a connection to a port that another connection holds
// (and to another port of the same device) with a line of text, then ends
// it: the run names that, with status 7, and sends nothing. Over rfc2217
// our opening offers are still unread when it closes, so its kernel may
// reset the connection and the text be lost: the reset is named then.
TEST_F(NetworkEndToEnd, APortAnotherConnectionHoldsIsStatus7WithTheServersWords) {
  write_file("DATA.TXT", "never sent");
  int holder = pc::test::connect_to_loopback(bridge_.tcp_port);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(pc::test::wait_until([&] { return bridge_.server_holds_device(); }, 5000))
      << "the server did not open the device for the holder";
  const std::string ended = "the server ended the connection during set-up";
  const std::string why = ", perhaps because another connection holds its port";
  struct Case {
    std::string url;
    std::vector<std::string> reasons;  // any one of them
  };
  const std::vector<Case> cases = {
      {bridge_.tcp_url(), {ended + why + ": \"Port already in use\""}},
      {bridge_.rfc2217_url(),
       {ended + why + ": \"Port's device already in use\"",
        ended + " (Connection reset by peer)" + why}},
  };
  for (const Case& c : cases) {
    RovatelRun run(run_in({"-fN", "-c\"HELLO\"", "-d", "DATA.TXT"}, c.url, dir_));
    EXPECT_EQ(run.wait(15000).code(), status_device_unusable) << c.url;
    bool named = false;
    for (const std::string& reason : c.reasons) {
      named = named || run.err() == "rovatel: COM1 (" + c.url + "): " + reason + "\n";
    }
    EXPECT_TRUE(named) << run.err();
    EXPECT_EQ(run.out(), "") << c.url;
  }
  ::close(holder);
  EXPECT_EQ(bridge_.read_device(1, 300), "") << "nothing reached the device";
}

}  // namespace
