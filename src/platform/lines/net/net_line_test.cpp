// The network line backends against a scripted server on 127.0.0.1: what
// reaches the server for each call of the UART model, what the server's
// bytes and notifications become, and every way a connection fails.
#include "platform/lines/net/net_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/testing/byte_strings.h"
#include "platform/testing/loopback.h"
#include "platform/testing/test_process.h"

namespace {

using namespace pc::telnet;
using pc::LineBackend;
using pc::LineSettings;
using pc::ReceivedByte;
using pc::internal::open_network_line;
using pc::test::bytes;
using pc::test::hex;

// Generous bounds: only a broken backend comes near them.
constexpr int patience_ms = 3000;

std::string sb(std::initializer_list<int> inner) {
  return bytes({iac, cmd_sb, option_com_port}) + bytes(inner) + bytes({iac, cmd_se});
}

std::int64_t now_ms() {
  return pc::test::steady_ms();
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms = patience_ms) {
  return pc::test::wait_until(condition, timeout_ms);
}

const std::string server_agreement =
    bytes({iac, cmd_do, 44, iac, cmd_do, 0, iac, cmd_will, 0, iac, cmd_do, 3, iac, cmd_will, 3});

const std::string client_offers =
    bytes({iac, cmd_will, 44, iac, cmd_will, 0, iac, cmd_will, 3, iac, cmd_do, 0, iac, cmd_do, 3});
const std::string client_opening = client_offers + sb({5, 1}) + sb({5, 14}) + sb({11, 0xFF, 0xFF}) +
                                   sb({10, 0x1E}) + sb({5, 7}) + sb({5, 10});

// A server on 127.0.0.1 that the test scripts byte by byte.
class ScriptedServer {
 public:
  ScriptedServer() { listen_fd_ = pc::test::listen_on_loopback(port_, 4); }
  ~ScriptedServer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_fd_);
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  void accept_connection() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, patience_ms) == 1) conn_ = ::accept(listen_fd_, nullptr, nullptr);
  }
  void send(const std::string& text) const {
    ASSERT_EQ(::send(conn_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Reads until `count` bytes have come (or the patience runs out).
  std::string read_bytes(std::size_t count) const {
    std::string got;
    std::int64_t deadline = now_ms() + patience_ms;
    while (got.size() < count && now_ms() < deadline) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      char buffer[4096];
      ssize_t n = ::recv(conn_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // What arrives within a short quiet time (for "nothing was sent").
  std::string read_quiet() const {
    std::string got;
    pollfd p{conn_, POLLIN, 0};
    while (::poll(&p, 1, 50) == 1) {
      char buffer[4096];
      ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the peer ended the connection cleanly (FIN, no reset).
  bool peer_closed() const {
    pollfd p{conn_, POLLIN, 0};
    if (::poll(&p, 1, patience_ms) != 1 || (p.revents & POLLERR) != 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(conn_, SOL_SOCKET, SO_ERROR, &error, &size);
    char c;
    return error == 0 && ::recv(conn_, &c, 1, 0) == 0;
  }
  int connection() const { return conn_; }
  // True once every byte sent has reached the client's socket (acknowledged).
  bool all_delivered() const {
    int unacknowledged = 0;
    return ::ioctl(conn_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }
  // A connection accepted after this has a small receive window.
  void shrink_receive_buffer() const {
    int size = 4096;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  void close_connection(bool reset) {
    if (reset) {
      linger l{1, 0};
      ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_);
    conn_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// Opens an rfc2217 line on the server, which answers `reply` to the opening.
std::unique_ptr<LineBackend> open_with_reply(ScriptedServer& server, const std::string& reply,
                                             std::string& reason, std::int64_t timeout_ms = 3000) {
  std::thread answer([&] {
    server.accept_connection();
    if (!reply.empty()) server.send(reply);
  });
  auto line = open_network_line(server.url("rfc2217"), reason, timeout_ms);
  answer.join();
  return line;
}

// Waits until `count` bytes from the server stand unread in the line's
// socket.
bool socket_holds(LineBackend& line, int count) {
  return wait_until([&] {
    int waiting = 0;
    return ::ioctl(line.wait_fd(), FIONREAD, &waiting) == 0 && waiting >= count;
  });
}

std::unique_ptr<LineBackend> open_agreed(ScriptedServer& server) {
  std::string reason;
  auto line = open_with_reply(server, server_agreement, reason);
  EXPECT_NE(line, nullptr) << reason;
  if (line) {
    EXPECT_EQ(hex(server.read_bytes(client_opening.size())), hex(client_opening));
  }
  return line;
}

// Opens a line of `scheme` ("tcp" or "rfc2217", the server agreeing) on the
// server.
std::unique_ptr<LineBackend> open_line(ScriptedServer& server, const std::string& scheme) {
  if (scheme == "rfc2217") return open_agreed(server);
  std::string reason;
  auto line = open_network_line(server.url("tcp"), reason);
  EXPECT_NE(line, nullptr) << reason;
  server.accept_connection();
  return line;
}

std::string receive_all(LineBackend& line, std::size_t count) {
  std::string got;
  wait_until([&] {
    ReceivedByte b;
    while (line.receive(b)) got.push_back(static_cast<char>(b.value));
    return got.size() >= count;
  });
  return got;
}

TEST(NetworkAddress, ValuesAreSplitOrRefused) {
  struct Case {
    const char* value;
    bool ok;
    bool telnet;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:4000", true, false, "127.0.0.1", "4000"},
      {"rfc2217://serial-server.lan:7001", true, true, "serial-server.lan", "7001"},
      {"rfc2217://[::1]:2217", true, true, "::1", "2217"},
      {"tcp://127.0.0.1", false, false, "", ""},
      {"tcp://:4000", false, false, "", ""},
      {"tcp://host:", false, false, "", ""},
      {"tcp://::1:4000", false, false, "", ""},
      {"tcp://[::1]4000", false, false, "", ""},
      {"tcp://host:4000/path", false, false, "", ""},
      {"telnet://host:23", false, false, "", ""},
      {"tcp://host:1", true, false, "host", "1"},
      {"tcp://host:65535", true, false, "host", "65535"},
  };
  for (const Case& c : cases) {
    pc::internal::NetworkAddress a;
    std::string reason;
    EXPECT_EQ(pc::internal::parse_network_address(c.value, a, reason), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(a.telnet, c.telnet) << c.value;
      EXPECT_EQ(a.host, c.host) << c.value;
      EXPECT_EQ(a.port, c.port) << c.value;
    } else {
      EXPECT_FALSE(reason.empty()) << c.value;
    }
  }
  // A port is decimal digits, 1 to 65535; the line says what is wrong and
  // quotes a long value cut.
  const std::string long_port(120'000, '9');
  const struct {
    std::string value;
    std::string reason;
  } bad_ports[] = {
      {"tcp://h:99999", "the port \"99999\" is out of range (1 to 65535)"},
      {"tcp://h:65559", "the port \"65559\" is out of range (1 to 65535)"},
      {"tcp://h:4294967319", "the port \"4294967319\" is out of range (1 to 65535)"},
      {"tcp://h:0", "the port \"0\" is out of range (1 to 65535)"},
      {"rfc2217://h:+23", "the port \"+23\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h: 23", "the port \" 23\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h:x", "the port \"x\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h:-1", "the port \"-1\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h:0x17", "the port \"0x17\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h:telnet", "the port \"telnet\" is not a number (decimal digits, 1 to 65535)"},
      {"tcp://h:" + long_port,
       "the port \"99999999999999999999...\" (120000 characters) is out of range (1 to 65535)"},
  };
  for (const auto& c : bad_ports) {
    pc::internal::NetworkAddress a;
    std::string reason;
    EXPECT_FALSE(pc::internal::parse_network_address(c.value, a, reason)) << c.value.substr(0, 30);
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_TRUE(pc::internal::is_network_line("tcp://x:1"));
  EXPECT_TRUE(pc::internal::is_network_line("rfc2217://x:1"));
  EXPECT_FALSE(pc::internal::is_network_line("/dev/pts/3"));
  EXPECT_FALSE(pc::internal::is_network_line("TCP://x:1"));
}

TEST(Rfc2217Line, OpensTellsTheServerToUseNoFlowControlAndSetsMasks) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->failure().failed);
  EXPECT_GE(line->wait_fd(), 0);
  EXPECT_EQ(hex(server.read_quiet()), "");
}

TEST(Rfc2217Line, FrameControlLinesAndDataReachTheServer) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  struct Step {
    const char* what;
    std::function<void(LineBackend&)> act;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"2400 7E2",
       [](LineBackend& l) {
         l.configure(LineSettings{2400, 48, 7, 'E', 2});
       },
       sb({1, 0, 0, 0x09, 0x60}) + sb({2, 7}) + sb({3, 3}) + sb({4, 2})},
      {"the same again",
       [](LineBackend& l) {
         l.configure(LineSettings{2400, 48, 7, 'E', 2});
       },
       ""},
      {"parity only",
       [](LineBackend& l) {
         l.configure(LineSettings{2400, 48, 7, 'O', 2});
       },
       sb({3, 2})},
      {"divisor 0 keeps the rate",
       [](LineBackend& l) {
         l.configure(LineSettings{0, 0, 5, 'O', 2});
       },
       sb({2, 5}) + sb({4, 3})},
      {"9600 8N1",
       [](LineBackend& l) {
         l.configure(LineSettings{9600, 12, 8, 'N', 1});
       },
       sb({1, 0, 0, 0x25, 0x80}) + sb({2, 8}) + sb({3, 1}) + sb({4, 1})},
      {"DTR on", [](LineBackend& l) { l.set_dtr(true); }, sb({5, 8})},
      {"DTR on again", [](LineBackend& l) { l.set_dtr(true); }, ""},
      {"DTR off", [](LineBackend& l) { l.set_dtr(false); }, sb({5, 9})},
      {"RTS on", [](LineBackend& l) { l.set_rts(true); }, sb({5, 11})},
      {"RTS off", [](LineBackend& l) { l.set_rts(false); }, sb({5, 12})},
      {"break on", [](LineBackend& l) { l.set_break(true); }, sb({5, 5})},
      {"break off", [](LineBackend& l) { l.set_break(false); }, sb({5, 6})},
      {"a data byte", [](LineBackend& l) { l.transmit('A'); }, "A"},
      {"255 doubled", [](LineBackend& l) { l.transmit(0xFF); }, bytes({0xFF, 0xFF})},
      {"CR in binary mode", [](LineBackend& l) { l.transmit('\r'); }, "\r"},
  };
  for (const Step& s : steps) {
    s.act(*line);
    std::string got =
        s.expected.empty() ? server.read_quiet() : server.read_bytes(s.expected.size());
    EXPECT_EQ(hex(got), hex(s.expected)) << s.what;
  }
  EXPECT_FALSE(line->failure().failed);
}

// The UART's DTR and RTS start as the server reports them in answer to the
// set-up's requests, both on where it answers none: a run that writes MCR
// 0Bh at open and gives back the MCR it found sends no DTR or RTS command
// where the port had both on; a "t" still drops DTR. What was off, open
// raises and the end puts back.
TEST(Rfc2217Line, TheUartSendsNoModemCommandOfItsOwnForARunThatGivesMcrBack) {
  struct Case {
    const char* name;
    std::string answer;
    std::string at_open;
    std::string at_close;
  };
  const Case cases[] = {
      {"both on", sb({105, 8}) + sb({105, 11}), "", ""},
      {"no answer", "", "", ""},
      {"both off", sb({105, 9}) + sb({105, 12}), sb({5, 8}) + sb({5, 11}),
       sb({5, 9}) + sb({5, 12})},
      {"DTR on, RTS off", sb({105, 8}) + sb({105, 12}), sb({5, 11}), sb({5, 12})},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    auto line = open_agreed(server);
    ASSERT_NE(line, nullptr) << c.name;
    if (!c.answer.empty()) {
      server.send(c.answer);
      ASSERT_TRUE(socket_holds(*line, static_cast<int>(c.answer.size()))) << c.name;
    }
    pc::Pic pic;
    pc::Uart uart;
    uart.reset(&pic, pc::irq_com1);
    uart.attach(line.get(), pc::ignore_line_event);
    const std::uint8_t mcr_found = uart.peek(pc::reg_mcr);
    uart.write(pc::reg_mcr, 0x0B);  // open_port
    EXPECT_EQ(hex(server.read_quiet()), hex(c.at_open)) << c.name;
    uart.write(pc::reg_mcr, 0x0A);  // "t"
    uart.write(pc::reg_mcr, 0x0B);
    EXPECT_EQ(hex(server.read_quiet()), hex(sb({5, 9}) + sb({5, 8}))) << c.name;
    uart.write(pc::reg_mcr, mcr_found);  // close_port
    EXPECT_EQ(hex(server.read_quiet()), hex(c.at_close)) << c.name;
    uart.detach();
  }
}

TEST(Rfc2217Line, ServerDataNotificationsAndErrorsReachTheUart) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  pc::ModemInputs m = line->modem_inputs();
  EXPECT_TRUE(m.cts && m.dsr && m.dcd && !m.ri) << "before the first notification";
  server.send(bytes({'a', iac, iac}) + sb({107, 0x30}) + bytes({iac, cmd_will, 1}) +
              sb({106, 0x08}) + "c");
  std::vector<ReceivedByte> got;
  wait_until([&] {
    ReceivedByte b;
    while (line->receive(b)) got.push_back(b);
    return got.size() >= 3;
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].value, 'a');
  EXPECT_EQ(got[1].value, 0xFF);
  EXPECT_EQ(got[1].errors, 0);
  EXPECT_EQ(got[2].value, 'c');
  EXPECT_EQ(got[2].errors, pc::lsr_framing_error);
  m = line->modem_inputs();
  EXPECT_TRUE(m.cts);
  EXPECT_TRUE(m.dsr);
  EXPECT_FALSE(m.dcd);
  EXPECT_FALSE(m.ri);
  EXPECT_EQ(hex(server.read_bytes(3)), hex(bytes({iac, cmd_dont, 1}))) << "ECHO refused";
}

TEST(Rfc2217Line, OutputDrainsOnlyWhenTheServerHasItAndIsNotSuspended) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  line->transmit('x');
  EXPECT_TRUE(wait_until([&] { return line->output_drained(); }));
  EXPECT_EQ(server.read_bytes(1), "x");

  server.send(sb({108}));  // FLOWCONTROL-SUSPEND
  EXPECT_TRUE(wait_until([&] {
    line->modem_inputs();  // the UART model reads the line on every poll
    return !line->output_drained();
  }));
  ::usleep(20000);
  EXPECT_FALSE(line->output_drained());
  server.send(sb({109}));  // FLOWCONTROL-RESUME
  EXPECT_TRUE(wait_until([&] {
    line->modem_inputs();
    return line->output_drained();
  }));
}

TEST(Rfc2217Line, OpenFailsWhenTheOptionIsRefusedOrUnanswered) {
  struct Case {
    const char* what;
    std::string reply;
    const char* reason;
  };
  const Case cases[] = {
      {"DONT COM-PORT", bytes({iac, cmd_dont, 44}),
       "the server refused the COM port control option"},
      {"WONT everything", bytes({iac, cmd_wont, 0, iac, cmd_dont, 0, iac, cmd_dont, 44}),
       "the server refused the COM port control option"},
      {"silence", "", "no answer to the COM port control option"},
      {"a flood of data before the answer", std::string(8192, 'x') + server_agreement,
       "no answer to the COM port control option"},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    std::string reason;
    auto line = open_with_reply(server, c.reply, reason, 300);
    EXPECT_EQ(line, nullptr) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

// A server that sends `pattern` over and over, as fast as the connection
// takes it, until told to stop (or for 5 s at most, so that a line which
// would read it for ever fails its test instead of hanging it): a flood of
// Telnet commands.
class Flooder {
 public:
  // The pattern goes out whole, time after time: a send that the socket
  // takes only in part goes on from where it stopped, so the stream is the
  // pattern repeated and nothing else (a block sent again from its start
  // after a part of it would put other bytes on the line, IAC IAC among them).
  Flooder(int fd, std::string pattern) {
    std::string block;
    while (block.size() < 65536) block += pattern;
    thread_ = std::thread([this, fd, block] {
      std::int64_t until_ms = now_ms() + 5000;
      std::size_t at = 0;
      while (!stop_ && now_ms() < until_ms) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 10) != 1) continue;
        ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) return;
        if (n > 0) at = (at + static_cast<std::size_t>(n)) % block.size();
      }
    });
  }
  ~Flooder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string repeated(const std::string& pattern, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += pattern;
  return all;
}

// A request repeated by the server is answered once; a server that asks
// faster than it takes the answers ends the line with its reason rather than
// growing a queue of them.
TEST(Rfc2217Line, RepeatedRequestsAreAnsweredOnceAndAFloodEndsTheLine) {
  std::string every_option;
  for (int x = 0; x < 256; ++x) {
    if (x != option_binary && x != option_suppress_go_ahead && x != option_com_port) {
      every_option += bytes({iac, cmd_do, x, iac, cmd_will, x});
    }
  }
  std::string refusals;
  for (int x = 0; x < 256; ++x) {
    if (x != option_binary && x != option_suppress_go_ahead && x != option_com_port) {
      refusals += bytes({iac, cmd_wont, x, iac, cmd_dont, x});
    }
  }
  const std::string signature_request = sb({100});
  const std::string signature = sb({0, 'R', 'O', 'V', 'A', 'T', 'E', 'L'});
  {
    ScriptedServer server;
    auto line = open_agreed(server);
    ASSERT_NE(line, nullptr);
    // 20 rounds of every option and of the signature request, unread
    // meanwhile: the refusals and the signature come once.
    std::thread ask([&] { server.send(repeated(every_option + signature_request, 20) + "Z"); });
    std::string got = receive_all(*line, 1);
    ask.join();
    EXPECT_EQ(got, "Z");
    EXPECT_FALSE(line->failure().failed) << line->failure().reason;
    EXPECT_EQ(hex(server.read_bytes(refusals.size() + signature.size())),
              hex(refusals + signature));
    EXPECT_EQ(hex(server.read_quiet()), "");
  }
  {
    // On and off again, and again: each answer is due, but the server
    // never takes them.
    ScriptedServer server;
    auto line = open_agreed(server);
    ASSERT_NE(line, nullptr);
    Flooder flood(server.connection(), bytes({iac, cmd_dont, 0, iac, cmd_do, 0}));
    EXPECT_TRUE(wait_until(
        [&] {
          ReceivedByte b;
          line->receive(b);
          return line->failure().failed;
        },
        20000));
    flood.stop();
    EXPECT_EQ(line->failure().reason,
              "the server sends Telnet requests faster than it takes the answers");
  }
}

// Commands that come one byte a read (each byte reaches the socket alone
// and is read alone): an IAC at the end of one read and its command in the
// next are still a command, never data; a doubled IAC split so is one data
// byte 0xFF.
TEST(Rfc2217Line, CommandsSplitIntoOneByteReadsAreNoData) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  const std::string stream = bytes({iac, 241, iac, 241, iac, iac}) + "a" +
                             bytes({iac, cmd_sb, option_com_port, 107, 0x10, iac, cmd_se}) +
                             bytes({iac, 241}) + "b" + bytes({iac, cmd_dont, option_echo}) + "c";
  std::string got;
  // The line looks at its socket again a millisecond after a look found it
  // empty: each byte is taken for a few of them before the next one is sent.
  auto take_for_a_while = [&] {
    std::int64_t until_ms = now_ms() + 3;
    ReceivedByte b;
    while (now_ms() < until_ms) {
      while (line->receive(b)) got.push_back(static_cast<char>(b.value));
    }
  };
  for (char c : stream) {
    server.send(std::string(1, c));
    ASSERT_TRUE(wait_until([&] { return server.all_delivered(); }));
    take_for_a_while();
  }
  EXPECT_EQ(hex(got), hex(bytes({0xFF}) + "abc"));
  EXPECT_FALSE(line->failure().failed) << line->failure().reason;
}

// Each call takes a bounded amount from the socket: a server that sends
// only commands (NOPs, an endless subnegotiation) faster than they are read
// leaves the caller its turn; the set-up's time limit holds under the same
// flood.
TEST(Rfc2217Line, ACommandFloodLeavesEveryTurnAndTheSetUpDeadline) {
  const std::string floods[] = {
      bytes({iac, 241}), bytes({iac, cmd_sb, option_com_port, 107}) + std::string(1000, 'z')};
  for (const std::string& pattern : floods) {
    {
      ScriptedServer server;
      auto line = open_agreed(server);
      ASSERT_NE(line, nullptr);
      // The endless body's opening goes once, before the flood starts (its
      // thread would otherwise race it onto the connection and the body
      // would be data); then its body without end.
      if (pattern.size() > 2) server.send(pattern.substr(0, 4));
      Flooder flood(server.connection(), pattern.size() > 2 ? pattern.substr(4) : pattern);
      for (int turn = 0; turn < 50; ++turn) {
        std::int64_t started = now_ms();
        ReceivedByte b;
        EXPECT_FALSE(line->receive(b))
            << "data " << int{b.value} << " in the flood of " << hex(pattern.substr(0, 4));
        EXPECT_LT(now_ms() - started, 1000) << "turn " << turn;
      }
      flood.stop();
      EXPECT_FALSE(line->failure().failed) << line->failure().reason;
    }
    {
      // The flood instead of the answer to the COM port option.
      ScriptedServer server;
      std::unique_ptr<Flooder> flood;
      std::thread serve([&] {
        server.accept_connection();
        flood = std::make_unique<Flooder>(server.connection(), bytes({iac, 241}));
      });
      std::string reason;
      std::int64_t started = now_ms();
      auto line = open_network_line(server.url("rfc2217"), reason, 500);
      std::int64_t took_ms = now_ms() - started;
      serve.join();
      flood.reset();
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(reason, "no answer to the COM port control option");
      EXPECT_LT(took_ms, patience_ms);
    }
  }
}

std::vector<std::string> notices;
void keep_notice(const std::string& text) {
  notices.push_back(text);
}

// The frame the server confirms is compared with the one asked for; a
// difference is said once, and the line goes on.
TEST(Rfc2217Line, AFrameTheServerSetOtherwiseIsSaidOnce) {
  ScriptedServer server;
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  notices.clear();
  pc::tell_line_notices_to(keep_notice);
  line->configure(LineSettings{9600, 12, 8, 'N', 1});
  const std::string as_asked =
      sb({101, 0, 0, 0x25, 0x80}) + sb({102, 8}) + sb({103, 1}) + sb({104, 1});
  const std::string other =
      sb({101, 0, 0, 0x12, 0xC0}) + sb({102, 7}) + sb({103, 3}) + sb({104, 2});
  server.send(as_asked + "a" + other + "b" + other + "c");
  EXPECT_EQ(receive_all(*line, 3), "abc");
  pc::tell_line_notices_to(nullptr);
  EXPECT_FALSE(line->failure().failed);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "the server set its port to 4800 bit/s (9600 asked), 7 data bits (8 asked), even "
            "parity (no parity asked), 2 stop bits (1 stop bit asked); the run goes on");
}

// The detach waits for the frames of the data still to go, not for Telnet
// answers that a server which does not read leaves in the connection.
TEST(Rfc2217Line, TheDetachBoundCountsOnlyData) {
  ScriptedServer server;
  server.shrink_receive_buffer();
  auto line = open_agreed(server);
  ASSERT_NE(line, nullptr);
  line->configure(LineSettings{300, 384, 8, 'N', 1});  // 33 ms a byte
  // Requests whose answers the server never reads, until over 2000 bytes
  // of answers wait on our side (over a minute of frames at 300 bit/s).
  const std::string block = repeated(bytes({iac, cmd_dont, 0, iac, cmd_do, 0}), 100) + "Z";
  int queued = 0;
  for (int round = 0; round < 200 && queued < 2000; ++round) {
    server.send(block);
    ASSERT_EQ(receive_all(*line, 1), "Z");
    ASSERT_FALSE(line->failure().failed) << line->failure().reason;
    ::ioctl(line->wait_fd(), SIOCOUTQ, &queued);
  }
  ASSERT_GE(queued, 2000);
  line->transmit('A');
  std::int64_t started = now_ms();
  line->detach();
  EXPECT_LT(now_ms() - started, 2500) << queued << " bytes of answers were queued";
}

constexpr const char* refused_reason =
    "the server refused the connection: nothing listens on that port, or another connection "
    "holds it";

TEST(NetworkLine, OpenFailsOnRefusedConnectionsAndBadValues) {
  int port;
  {
    ScriptedServer gone;  // a port that nobody listens on any more
    port = std::stoi(gone.url("tcp").substr(16));
  }
  struct Case {
    std::string value;
    const char* reason;  // empty: any reason
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:" + std::to_string(port), refused_reason},
      {"rfc2217://127.0.0.1:" + std::to_string(port), refused_reason},
      {"tcp://127.0.0.1", "expected HOST:PORT"},
      {"rfc2217://127.0.0.1:notaport", ""},
  };
  for (const Case& c : cases) {
    std::string reason;
    auto line = open_network_line(c.value, reason, 1000);
    EXPECT_EQ(line, nullptr) << c.value;
    if (*c.reason != 0) {
      EXPECT_EQ(reason, c.reason) << c.value;
    } else {
      EXPECT_FALSE(reason.empty()) << c.value;
    }
  }
}

// A listener whose queue is full drops further connection requests, so a
// connect to it never completes.
class SilentListener {
 public:
  SilentListener() {
    listener_ = pc::test::listen_on_loopback(port_, 0);
    for (int i = 0; i < 8 && !silent_; ++i) {
      int fd = pc::test::connect_to_loopback(port_, true);
      if (fd < 0) continue;
      fillers_.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      silent_ = ::poll(&p, 1, 200) == 0;  // this one was not answered
    }
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  bool silent() const { return silent_; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool silent_ = false;
  std::vector<int> fillers_;
};

TEST(NetworkLine, AConnectionThatIsNeverAnsweredTimesOut) {
  SilentListener silent;
  if (!silent.silent()) GTEST_SKIP() << "this kernel answers every connection to a full listener";
  std::string reason;
  std::string url = "tcp://127.0.0.1:" + std::to_string(silent.port());
  std::int64_t started = now_ms();
  auto line = open_network_line(url, reason, 300);
  std::int64_t took_ms = now_ms() - started;
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(reason, "Connection timed out");
  EXPECT_GE(took_ms, 250);
  EXPECT_LT(took_ms, patience_ms);
}

// A name of two addresses, the first silent, the second a working server:
// the look-up seam chains the two (both on 127.0.0.1, by their ports).
int first_port = 0;
int second_port = 0;
int two_address_lookup(const char*, const char*, const addrinfo* hints, addrinfo** found) {
  addrinfo numeric = *hints;
  numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* second = nullptr;
  int status = ::getaddrinfo("127.0.0.1", std::to_string(second_port).c_str(), &numeric, &second);
  if (status != 0) return status;
  status = ::getaddrinfo("127.0.0.1", std::to_string(first_port).c_str(), &numeric, found);
  if (status != 0) {
    ::freeaddrinfo(second);
    return status;
  }
  addrinfo* last = *found;
  while (last->ai_next != nullptr) last = last->ai_next;
  last->ai_next = second;
  return 0;
}

TEST(NetworkLine, ASilentFirstAddressLeavesTimeForTheNext) {
  SilentListener silent;
  if (!silent.silent()) GTEST_SKIP() << "this kernel answers every connection to a full listener";
  ScriptedServer server;
  first_port = silent.port();
  second_port = std::stoi(server.url("tcp").substr(16));
  pc::internal::set_name_lookup(two_address_lookup);
  std::string reason;
  std::int64_t started = now_ms();
  auto line = open_network_line("tcp://two-addresses.test:1", reason, 1000);
  std::int64_t took_ms = now_ms() - started;
  pc::internal::set_name_lookup(nullptr);
  ASSERT_NE(line, nullptr) << reason;
  EXPECT_LT(took_ms, 1000);
  server.accept_connection();
  line->transmit('A');
  EXPECT_EQ(server.read_bytes(1), "A");
}

// A look-up that never answers is named as such, not as a server that does
// not answer.
int unanswered_lookup(const char*, const char*, const addrinfo*, addrinfo**) {
  ::usleep(2'000'000);
  return EAI_AGAIN;
}

TEST(NetworkLine, ALookUpWithoutAnswerSaysSo) {
  pc::internal::set_name_lookup(unanswered_lookup);
  std::string reason;
  auto line = open_network_line("tcp://unanswered.test:4000", reason, 200);
  pc::internal::set_name_lookup(nullptr);
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(reason, "the name could not be looked up in time");
}

TEST(NetworkLine, ServerGoingAwayIsAFailureWithItsReason) {
  struct Case {
    const char* scheme;
    bool reset;
    const char* reason;
  };
  const Case cases[] = {
      {"rfc2217", false, "connection closed by the server"},
      {"rfc2217", true, "Connection reset by peer"},
      {"tcp", false, "connection closed by the server"},
      {"tcp", true, "Connection reset by peer"},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    std::unique_ptr<LineBackend> line = open_line(server, c.scheme);
    ASSERT_NE(line, nullptr);
    server.close_connection(c.reset);
    // Noticed while only sending, as the UART model asks output_drained().
    EXPECT_TRUE(wait_until([&] { return line->output_drained() && line->failure().failed; }))
        << c.scheme << " reset " << c.reset;
    EXPECT_EQ(line->failure().reason, c.reason) << c.scheme << " reset " << c.reset;
    ReceivedByte b;
    EXPECT_FALSE(line->receive(b));
  }
}

TEST(RawTcpLine, BytesPassUnchangedBothWaysWithoutLineControl) {
  ScriptedServer server;
  std::string reason;
  auto line = open_network_line(server.url("tcp"), reason);
  ASSERT_NE(line, nullptr) << reason;
  server.accept_connection();
  line->configure(LineSettings{2400, 48, 7, 'E', 2});
  line->set_dtr(true);
  line->set_rts(false);
  line->set_break(true);
  line->set_break(false);
  EXPECT_EQ(hex(server.read_quiet()), "") << "no line control on a raw line";

  std::string all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  for (char c : all) {
    line->transmit(static_cast<std::uint8_t>(c));
    ASSERT_TRUE(wait_until([&] { return line->output_drained(); }));
  }
  EXPECT_EQ(hex(server.read_bytes(all.size())), hex(all));

  server.send(all);
  EXPECT_EQ(hex(receive_all(*line, all.size())), hex(all));
  pc::ModemInputs m = line->modem_inputs();
  EXPECT_TRUE(m.cts && m.dsr && m.dcd && !m.ri);
  EXPECT_FALSE(line->failure().failed);
}

TEST(NetworkLine, DetachLetsWhatWasWrittenLeaveThenClosesCleanly) {
  for (const char* scheme : {"tcp", "rfc2217"}) {
    ScriptedServer server;
    std::unique_ptr<LineBackend> line;
    if (std::string(scheme) == "rfc2217") {
      line = open_agreed(server);
      ASSERT_NE(line, nullptr);
      line->set_break(true);
      EXPECT_EQ(hex(server.read_bytes(7)), hex(sb({5, 5})));
    } else {
      std::string reason;
      line = open_network_line(server.url("tcp"), reason);
      ASSERT_NE(line, nullptr) << reason;
      server.accept_connection();
    }
    // Input the line never read must not turn the close into a reset (which
    // would make the server's kernel drop the data still queued for it).
    server.send("unread input");
    ASSERT_TRUE(socket_holds(*line, 12)) << scheme;
    line->transmit('Z');
    line->detach();
    std::string tail = std::string(scheme) == "tcp" ? "Z" : "Z" + sb({5, 6});
    EXPECT_EQ(hex(server.read_bytes(tail.size())), hex(tail)) << scheme;
    EXPECT_TRUE(server.peer_closed()) << scheme;
    line->detach();  // a second detach does nothing
  }
}

// Set by a server once it has reset the connection: the connect's wait
// below sees the connect done only after that.
std::atomic<bool> connection_reset{false};

bool wait_after_the_reset(int fd, short events, std::int64_t deadline_ns) {
  if ((events & POLLOUT) != 0) wait_until([] { return connection_reset.load(); });
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, pc::internal::remaining_ms(deadline_ns));
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// A server that turns a connection away (ser2net does so for a port another
// connection holds) accepts it, may say why, and ends it at once: the open
// fails with a line that says so, also when the reset comes before the
// connect is seen done (a busy machine). One that keeps the connection is a
// line, with what it sent at once kept for the UART.
TEST(NetworkLine, AServerThatEndsTheConnectionDuringSetUpIsNamedAsSuch) {
  enum class End { keeps, closes, resets, resets_before_connect_seen };
  struct Case {
    const char* scheme;
    std::string said;
    End end;
    std::string reason;  // empty: the line opens
  };
  const std::string in_use =
      "the server ended the connection during set-up, perhaps because "
      "another connection holds its port: \"Port already in use\"";
  const std::string reset =
      "the server ended the connection during set-up (Connection reset by "
      "peer), perhaps because another connection holds its port";
  const Case cases[] = {
      {"tcp", "Port already in use\r\n", End::closes, in_use},
      {"tcp", "", End::resets, reset},
      {"rfc2217", server_agreement + "Port already in use\r\n", End::closes, in_use},
      {"rfc2217", "\r\nPort already in use\r\n", End::closes, in_use},
      {"rfc2217", "", End::resets, reset},
      {"tcp", "", End::resets_before_connect_seen, reset},
      {"rfc2217", "", End::resets_before_connect_seen, reset},
      {"tcp", "hello", End::keeps, ""},
      {"rfc2217", server_agreement + "hello", End::keeps, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    const bool at_once = c.end == End::resets_before_connect_seen;
    connection_reset = false;
    if (at_once) pc::wait_for_descriptors_with(wait_after_the_reset);
    std::thread turn_away([&] {
      server.accept_connection();
      // The client's offers are read first, or closing with them unread
      // would reset the connection and lose what the server said.
      if (std::string(c.scheme) == "rfc2217" && !at_once) server.read_bytes(client_offers.size());
      if (!c.said.empty()) server.send(c.said);
      if (c.end != End::keeps) server.close_connection(c.end != End::closes);
      connection_reset = true;
    });
    std::string reason;
    auto line = open_network_line(server.url(c.scheme), reason, 2000);
    turn_away.join();
    pc::wait_for_descriptors_with(nullptr);
    std::string what = std::string(c.scheme) + " " + hex(c.said);
    if (c.reason.empty()) {
      ASSERT_NE(line, nullptr) << what << ": " << reason;
      EXPECT_EQ(receive_all(*line, 5), "hello") << what;
    } else {
      EXPECT_EQ(line, nullptr) << what;
      EXPECT_EQ(reason, c.reason) << what;
    }
  }
}

// At 300 bit/s a byte's frame is 33 ms: bytes handed over at once need the
// server's port that long each. Detach holds the connection (no FIN) until
// the server has them, over rfc2217 until it has answered a rate request
// sent after them, and the port has had their frame times; bounded when
// the server never answers.
TEST(NetworkLine, DetachHoldsTheConnectionWhileTheServersPortSends) {
  constexpr std::int64_t frame_ms = 33;
  const std::string data = "ABCDEF";
  const std::int64_t frames_ms = frame_ms * static_cast<std::int64_t>(data.size());
  const std::string rate_300 = sb({1, 0, 0, 0x01, 0x2C});
  const std::string rate_request = sb({1, 0, 0, 0, 0});
  const std::string rate_answer = sb({101, 0, 0, 0x01, 0x2C});
  struct Case {
    const char* scheme;
    int answer_delay_ms;  // -1: the rate request is never answered
  };
  const Case cases[] = {{"tcp", 0}, {"rfc2217", 0}, {"rfc2217", 300}, {"rfc2217", -1}};
  for (const Case& c : cases) {
    const bool telnet = std::string(c.scheme) == "rfc2217";
    std::string what = std::string(c.scheme) + " answer after " + std::to_string(c.answer_delay_ms);
    ScriptedServer server;
    auto line = open_line(server, c.scheme);
    ASSERT_NE(line, nullptr);
    line->configure(LineSettings{300, 384, 8, 'N', 1});
    if (telnet) {
      std::string frame = rate_300 + sb({2, 8}) + sb({3, 1}) + sb({4, 1});
      EXPECT_EQ(hex(server.read_bytes(frame.size())), hex(frame));
      server.send(rate_answer);
      EXPECT_TRUE(wait_until([&] {
        line->modem_inputs();
        return pc::internal::telnet_session_of(*line)->rate_answers() == 1;
      }));
    }
    for (char ch : data) line->transmit(static_cast<std::uint8_t>(ch));
    std::int64_t handed_ms = now_ms();
    std::int64_t answered_ms = 0;
    std::int64_t closed_ms = 0;
    std::thread server_side([&] {
      EXPECT_EQ(server.read_bytes(data.size()), data) << what;
      if (telnet) {
        EXPECT_EQ(hex(server.read_bytes(rate_request.size())), hex(rate_request)) << what;
        if (c.answer_delay_ms >= 0) {
          ::usleep(static_cast<useconds_t>(c.answer_delay_ms) * 1000);
          server.send(rate_answer);
          answered_ms = now_ms();
        }
      }
      EXPECT_TRUE(server.peer_closed()) << what;
      closed_ms = now_ms();
    });
    line->detach();
    std::int64_t detach_ms = now_ms() - handed_ms;
    server_side.join();
    EXPECT_GE(closed_ms - handed_ms, frames_ms) << what << ": the port's frames";
    if (answered_ms != 0) {
      EXPECT_GE(closed_ms, answered_ms + frame_ms) << what;
    }
    EXPECT_LT(detach_ms, frames_ms + 500 + 1000) << what << ": the bound and some slack";
  }
}

TEST(NetworkLine, LocalhostResolves) {
  ScriptedServer server;
  std::string reason;
  std::string url = server.url("tcp");
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  auto line = open_network_line(url, reason);
  // localhost may resolve to ::1 first; the loop of addresses reaches 127.0.0.1.
  ASSERT_NE(line, nullptr) << reason;
}

}  // namespace
