// The network line backends against a real serial device server (ser2net)
// on 127.0.0.1, bridging a pty pair the test holds: frame settings reach the
// pty, bytes pass exactly both ways, the server going away is a failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/lines/net/net_line.h"
#include "platform/testing/ser2net_fixture.h"

namespace {

using net_test::now_ms;
using net_test::Ser2netBridge;
using pc::LineBackend;
using pc::LineSettings;
using pc::ReceivedByte;

class Ser2netLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (net_test::ser2net_path().empty()) GTEST_SKIP() << "ser2net is not installed";
    std::string why;
    ASSERT_TRUE(bridge_.start(why)) << why;
  }

  std::unique_ptr<LineBackend> open(const std::string& url) {
    std::string reason;
    auto line = pc::internal::open_network_line(url, reason);
    EXPECT_NE(line, nullptr) << url << ": " << reason << "\n" << bridge_.log();
    return line;
  }

  // Sends as the UART model does: one byte, then wait until it has left.
  static void send_paced(LineBackend& line, const std::string& data) {
    for (char c : data) {
      line.transmit(static_cast<std::uint8_t>(c));
      std::int64_t deadline = now_ms() + 3000;
      while (!line.output_drained() && now_ms() < deadline) {
      }
    }
  }

  static std::string receive(LineBackend& line, std::size_t count, int timeout_ms) {
    std::string got;
    std::int64_t deadline = now_ms() + timeout_ms;
    while (got.size() < count && now_ms() < deadline && !line.failure().failed) {
      ReceivedByte b;
      if (line.receive(b)) {
        got.push_back(static_cast<char>(b.value));
      } else {
        pollfd p{line.wait_fd(), POLLIN, 0};
        ::poll(&p, 1, 5);
      }
    }
    return got;
  }

  Ser2netBridge bridge_;
};

std::string every_byte_value(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i)
    data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return data;
}

bool wait_for_termios(const Ser2netBridge& bridge, speed_t speed, bool two_stop_bits) {
  std::int64_t deadline = now_ms() + 3000;
  while (now_ms() < deadline) {
    termios t{};
    if (bridge.termios_now(t) && ::cfgetospeed(&t) == speed &&
        ((t.c_cflag & CSTOPB) != 0) == two_stop_bits) {
      return true;
    }
    ::usleep(2000);
  }
  return false;
}

TEST_F(Ser2netLine, FrameSetThroughTheComPortOptionReachesThePty) {
  auto line = open(bridge_.rfc2217_url());
  ASSERT_NE(line, nullptr);
  struct Case {
    LineSettings settings;
    speed_t speed;
    bool two_stop_bits;
    std::uint8_t parity_code;
  };
  const Case cases[] = {
      {LineSettings{2400, 48, 7, 'E', 2}, B2400, true, pc::telnet::parity_even},
      {LineSettings{300, 384, 8, 'O', 1}, B300, false, pc::telnet::parity_odd},
      {LineSettings{9600, 12, 8, 'N', 1}, B9600, false, pc::telnet::parity_none},
  };
  for (const Case& c : cases) {
    line->configure(c.settings);
    EXPECT_TRUE(wait_for_termios(bridge_, c.speed, c.two_stop_bits))
        << c.settings.rate_bps << " bit/s\n"
        << bridge_.log();
    // A pty keeps CS8 and no parity whatever it is told; the server's
    // acknowledgements show that data bits and parity arrived.
    const pc::telnet::TelnetSession* session = pc::internal::telnet_session_of(*line);
    ASSERT_NE(session, nullptr);
    // The four acknowledgements come one after another: wait for the whole
    // frame, not only for the first of them to match.
    auto frame_acknowledged = [&] {
      const auto& frame = session->server_frame();
      return frame.rate_bps == c.settings.rate_bps && frame.datasize == c.settings.data_bits &&
             frame.parity == c.parity_code && frame.stopsize == (c.two_stop_bits ? 2 : 1);
    };
    std::int64_t deadline = now_ms() + 3000;
    while (!frame_acknowledged() && now_ms() < deadline) {
      line->modem_inputs();
      ::usleep(1000);
    }
    EXPECT_EQ(session->server_frame().rate_bps, c.settings.rate_bps);
    EXPECT_EQ(session->server_frame().datasize, c.settings.data_bits);
    EXPECT_EQ(session->server_frame().parity, c.parity_code);
    EXPECT_EQ(session->server_frame().stopsize, c.two_stop_bits ? 2 : 1);
  }
  EXPECT_FALSE(line->failure().failed) << line->failure().reason;
}

TEST_F(Ser2netLine, DataArrivesExactBothWaysOnEitherKindOfLine) {
  const std::string data = every_byte_value(2048);
  for (bool telnet : {true, false}) {
    auto line = open(telnet ? bridge_.rfc2217_url() : bridge_.tcp_url());
    ASSERT_NE(line, nullptr);
    if (telnet) line->configure(LineSettings{9600, 12, 8, 'N', 1});
    send_paced(*line, data);
    std::string at_device = bridge_.read_device(data.size(), 5000);
    EXPECT_EQ(at_device.size(), data.size()) << (telnet ? "rfc2217" : "tcp");
    EXPECT_TRUE(at_device == data) << (telnet ? "rfc2217" : "tcp");

    bridge_.write_device(data);
    std::string at_line = receive(*line, data.size(), 5000);
    EXPECT_EQ(at_line.size(), data.size()) << (telnet ? "rfc2217" : "tcp");
    EXPECT_TRUE(at_line == data) << (telnet ? "rfc2217" : "tcp");
    EXPECT_FALSE(line->failure().failed) << line->failure().reason;
    line->detach();
    // The server closes its side of the device before the next connection.
    EXPECT_TRUE(pc::test::wait_until([&] { return !bridge_.server_holds_device(); }, 5000));
  }
}

TEST_F(Ser2netLine, ServerGoingAwayIsNoticedAtOnce) {
  for (bool telnet : {true, false}) {
    Ser2netBridge bridge;
    std::string why;
    ASSERT_TRUE(bridge.start(why)) << why;
    std::string reason;
    auto line =
        pc::internal::open_network_line(telnet ? bridge.rfc2217_url() : bridge.tcp_url(), reason);
    ASSERT_NE(line, nullptr) << reason;
    send_paced(*line, "before");
    bridge.kill_server();
    std::int64_t killed = now_ms();
    while (!line->failure().failed && now_ms() - killed < 3000) {
      line->output_drained();
      ReceivedByte b;
      line->receive(b);
      ::usleep(1000);
    }
    EXPECT_TRUE(line->failure().failed) << (telnet ? "rfc2217" : "tcp");
    EXPECT_LT(now_ms() - killed, 1000) << (telnet ? "rfc2217" : "tcp");
    // Closed or reset, depending on what the server still held unread.
    EXPECT_FALSE(line->failure().reason.empty());
  }
}

}  // namespace
