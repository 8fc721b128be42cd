// The network line backends: a non-blocking TCP socket (TCP_NODELAY) to a
// serial device server, raw or speaking Telnet with the COM port option.
// The UART model paces the output; a byte counts as gone only once the
// socket holds nothing unsent, so at most one byte is ever in flight on our
// side and an XOFF from the device stops the line within one byte (plus
// what is already on its way over the network).
#include "platform/lines/net_line.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace pc::internal {
namespace {

constexpr std::string_view tcp_scheme = "tcp://";
constexpr std::string_view rfc2217_scheme = "rfc2217://";
constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::size_t receive_chunk_size = 512;
// Received bytes taken from the socket ahead of the UART are bounded; the
// rest waits in the kernel.
constexpr std::size_t receive_queue_limit = 4096;
// A connection whose peer stops answering (no acknowledgement, no
// keep-alive reply) counts as lost after about this long.
constexpr unsigned user_timeout_ms = 10'000;
constexpr int keepalive_idle_s = 5;
constexpr int keepalive_interval_s = 2;
constexpr int keepalive_count = 3;
// Time allowed at detach beyond the frames still queued (the server's
// round trip).
constexpr std::int64_t detach_margin_ns = 500'000'000;
constexpr int detach_poll_ms = 2;
// Input is looked for when a rest's poll() found the socket readable, or
// when this long has passed since a look found none.
constexpr std::int64_t idle_read_period_ns = 1'000'000;
constexpr std::string_view closed_reason = "connection closed by the server";
constexpr std::string_view no_answer_reason = "no answer to the COM port control option";
constexpr std::string_view refused_reason = "the server refused the COM port control option";

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

int remaining_ms(std::int64_t deadline_ns) {
  std::int64_t left = deadline_ns - monotonic_ns();
  if (left <= 0) return 0;
  return static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
}

std::int64_t frame_ns_of(const LineSettings& settings) {
  std::uint32_t rate = settings.rate_bps == 0 ? 9600 : settings.rate_bps;
  int bits = 1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits;
  return bits * ns_per_s / rate;
}

void set_int_option(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// Small, latency-bound writes go out at once; a peer that vanishes is
// noticed within seconds rather than the kernel's minutes.
void tune_socket(int fd) {
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_s);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_s);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive_count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Connects to one address before the deadline; the socket or -1 with
// `error` set.
int connect_one(const addrinfo& address, std::int64_t deadline_ns, int& error) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  error = errno;
  if (error == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, remaining_ms(deadline_ns));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      error = ETIMEDOUT;
    } else {
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) return fd;
    }
  }
  ::close(fd);
  return -1;
}

// Connects to the first address of `host` that answers, within the time.
int connect_to(const NetworkAddress& where, std::int64_t deadline_ns, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found);
  if (status != 0) {
    reason = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    return -1;
  }
  int fd = -1;
  int error = ETIMEDOUT;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    if (remaining_ms(deadline_ns) == 0) break;
    fd = connect_one(*a, deadline_ns, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) reason = std::strerror(error);
  return fd;
}

class NetLine final : public LineBackend {
 public:
  NetLine(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  ~NetLine() override { detach(); }

  // Opens the Telnet session and waits for the server's answer to the COM
  // port option. False with `reason`.
  bool negotiate(std::int64_t deadline_ns, std::string& reason);

  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override {
    set_control(dtr_, on, telnet::control_dtr_on, telnet::control_dtr_off);
  }
  void set_rts(bool on) override {
    set_control(rts_, on, telnet::control_rts_on, telnet::control_rts_off);
  }
  void set_break(bool on) override {
    set_control(break_, on, telnet::control_break_on, telnet::control_break_off);
  }
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  bool receive(ReceivedByte& byte) override;
  ModemInputs modem_inputs() override;
  int wait_fd() override { return fd_; }
  void input_waiting() override { input_waiting_ = true; }
  const LineFailure& failure() const override { return failure_; }
  void detach() override;

  const telnet::TelnetSession* session() const { return telnet_ ? &session_ : nullptr; }

 private:
  // A control line as last sent to the server: unknown until the first set.
  enum class Level : std::uint8_t { unknown, off, on };

  void fail(std::string_view reason);
  void fail_errno() { fail(std::strerror(errno)); }
  bool usable() const { return fd_ >= 0 && !failure_.failed; }
  bool may_have_input() const {
    return input_waiting_ || monotonic_ns() - last_empty_read_ns_ >= idle_read_period_ns;
  }
  void send_command(const std::string& bytes);
  void set_control(Level& level, bool on, std::uint8_t on_value, std::uint8_t off_value);
  void flush_output();
  // Takes what the socket holds (up to a chunk); false when it held nothing.
  bool read_chunk();
  void check_connection();
  int send_queue_bytes(bool unacknowledged);
  void let_output_leave();

  int fd_ = -1;
  bool telnet_ = false;
  telnet::TelnetSession session_{};
  std::string output_;  // bytes the socket has not taken yet
  std::deque<ReceivedByte> received_;
  LineSettings settings_{};
  bool settings_sent_ = false;
  Level dtr_ = Level::unknown;
  Level rts_ = Level::unknown;
  Level break_ = Level::unknown;
  bool input_waiting_ = true;            // look for input at the next receive()
  std::int64_t last_empty_read_ns_ = 0;  // when a look last found no more input
  LineFailure failure_{};
};

void NetLine::fail(std::string_view reason) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reason = reason;
}

bool NetLine::negotiate(std::int64_t deadline_ns, std::string& reason) {
  session_.start(output_);
  flush_output();
  while (usable() && !session_.com_port_agreed() && !session_.com_port_refused()) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline_ns));
    if (ready < 0 && errno == EINTR) continue;
    // Data without an answer is held only up to the receive bound.
    if (ready <= 0 || received_.size() >= receive_queue_limit) {
      reason = no_answer_reason;
      return false;
    }
    read_chunk();
  }
  if (!usable()) {
    reason = failure_.reason;
    return false;
  }
  if (session_.com_port_refused()) {
    reason = refused_reason;
    return false;
  }
  // ROVATEL does its own flow control; the server's device must do none.
  send_command(telnet::set_control(telnet::control_no_flow_control));
  send_command(telnet::set_control(telnet::control_inbound_no_flow_control));
  send_command(telnet::com_port_command(telnet::cpc_set_modemstate_mask,
                                        std::string(1, static_cast<char>(telnet::modemstate_all))));
  send_command(telnet::com_port_command(
      telnet::cpc_set_linestate_mask, std::string(1, static_cast<char>(telnet::linestate_errors))));
  return usable();
}

void NetLine::send_command(const std::string& bytes) {
  if (!usable()) return;
  output_ += bytes;
  flush_output();
}

void NetLine::configure(const LineSettings& settings) {
  if (!usable()) return;
  LineSettings before = settings_;
  bool first = !settings_sent_;
  settings_ = settings;
  settings_sent_ = true;
  if (!telnet_) return;
  // A divisor of 0 keeps the rate: a SET-BAUDRATE of 0 would only ask for it.
  if (settings.rate_bps != 0 && (first || settings.rate_bps != before.rate_bps)) {
    send_command(telnet::set_baudrate(settings.rate_bps));
  }
  if (first || settings.data_bits != before.data_bits) {
    send_command(telnet::set_datasize(settings.data_bits));
  }
  if (first || settings.parity != before.parity) send_command(telnet::set_parity(settings.parity));
  if (first || settings.stop_bits != before.stop_bits || settings.data_bits != before.data_bits) {
    send_command(telnet::set_stopsize(settings));
  }
}

void NetLine::set_control(Level& level, bool on, std::uint8_t on_value, std::uint8_t off_value) {
  if (!telnet_ || !usable()) return;
  Level wanted = on ? Level::on : Level::off;
  if (level == wanted) return;
  level = wanted;
  send_command(telnet::set_control(on ? on_value : off_value));
}

void NetLine::transmit(std::uint8_t byte) {
  if (!usable()) return;
  if (telnet_) {
    session_.put_data(byte, output_);
  } else {
    output_.push_back(static_cast<char>(byte));
  }
  flush_output();
}

void NetLine::flush_output() {
  while (usable() && !output_.empty()) {
    ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      output_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) fail_errno();
      return;
    }
  }
}

// Bytes the kernel has not put on the network yet (SIOCOUTQNSD), or, with
// `unacknowledged`, also those sent and not yet acknowledged (SIOCOUTQ).
int NetLine::send_queue_bytes(bool unacknowledged) {
  int queued = 0;
  if (::ioctl(fd_, unacknowledged ? SIOCOUTQ : SIOCOUTQNSD, &queued) != 0) return 0;
  return queued;
}

// Notices a server that has gone (closed, reset, timed out) even while no
// input is being read.
void NetLine::check_connection() {
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  if ((p.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    fail(std::strerror(error != 0 ? error : EPIPE));
  } else if ((p.revents & (POLLRDHUP | POLLHUP)) != 0) {
    fail(closed_reason);
  }
}

bool NetLine::output_drained() {
  if (!usable()) return true;
  flush_output();
  check_connection();
  if (!usable()) return true;
  // A byte has left once the kernel has put it on the network. Waiting for
  // the server's acknowledgement instead would hold every byte for the
  // server's delayed ACK (up to 40 ms on Linux), about 25 bytes/s.
  return output_.empty() && !session_.suspended() && send_queue_bytes(false) == 0;
}

bool NetLine::read_chunk() {
  char chunk[receive_chunk_size];
  ssize_t n;
  do {
    n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Less than a chunk: the socket is empty until poll() says otherwise.
  input_waiting_ = n == static_cast<ssize_t>(sizeof chunk);
  if (!input_waiting_) last_empty_read_ns_ = monotonic_ns();
  if (n < 0) {
    if (errno != EAGAIN) fail_errno();
    return false;
  }
  if (n == 0) {
    fail(closed_reason);
    return false;
  }
  std::string_view bytes(chunk, static_cast<std::size_t>(n));
  if (telnet_) {
    session_.take_in(bytes, output_, received_);
    flush_output();  // the session's answers
    if (session_.com_port_refused()) fail(refused_reason);
    return true;
  }
  for (char c : bytes) received_.push_back(ReceivedByte{static_cast<std::uint8_t>(c), 0});
  return true;
}

bool NetLine::receive(ReceivedByte& byte) {
  // A chunk may hold only Telnet commands: read on until data or nothing.
  while (received_.empty() && usable() && may_have_input() && read_chunk()) {
  }
  if (received_.empty()) return false;
  byte = received_.front();
  received_.pop_front();
  return true;
}

ModemInputs NetLine::modem_inputs() {
  if (!telnet_ || !usable()) return ModemInputs{};
  // Notifications come in the byte stream: take what is there, within the
  // bound of bytes held ahead of the UART.
  if (received_.size() < receive_queue_limit && may_have_input()) {
    read_chunk();
  }
  return session_.modem_inputs();
}

// Lets every byte already handed over reach the server, for no longer than
// their frame times plus a margin, then closes. The server gives its device
// back on its own when the connection ends.
void NetLine::let_output_leave() {
  std::int64_t bytes = static_cast<std::int64_t>(output_.size()) + send_queue_bytes(true);
  std::int64_t deadline_ns = monotonic_ns() + bytes * frame_ns_of(settings_) + detach_margin_ns;
  while (usable() && monotonic_ns() < deadline_ns) {
    flush_output();
    if (output_.empty()) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, detach_poll_ms);
  }
  if (!usable() || !output_.empty()) return;
  // FIN after the data, then read (and drop) until the server's own FIN:
  // closing with unread input would send a reset, and a reset makes the
  // server's kernel throw away data the server has not read yet.
  ::shutdown(fd_, SHUT_WR);
  while (monotonic_ns() < deadline_ns) {
    char discard[receive_chunk_size];
    ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) continue;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, remaining_ms(deadline_ns));
  }
}

void NetLine::detach() {
  if (fd_ < 0) return;
  if (telnet_ && break_ == Level::on) set_break(false);
  let_output_leave();
  ::close(fd_);
  fd_ = -1;
  received_.clear();
  output_.clear();
}

}  // namespace

bool is_network_line(std::string_view value) {
  return value.starts_with(tcp_scheme) || value.starts_with(rfc2217_scheme);
}

bool parse_network_address(std::string_view value, NetworkAddress& address, std::string& reason) {
  std::string_view rest;
  if (value.starts_with(tcp_scheme)) {
    address.telnet = false;
    rest = value.substr(tcp_scheme.size());
  } else if (value.starts_with(rfc2217_scheme)) {
    address.telnet = true;
    rest = value.substr(rfc2217_scheme.size());
  } else {
    reason = "not a network address";
    return false;
  }
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {  // an IPv6 literal: [::1]:PORT
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
      reason = "expected [ADDRESS]:PORT";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || rest.find(':') != colon) {
      reason = "expected HOST:PORT";
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.find('/') != std::string_view::npos) {
    reason = "expected HOST:PORT";
    return false;
  }
  address.host = std::string(host);
  address.port = std::string(port);
  return true;
}

std::unique_ptr<LineBackend> open_network_line(const std::string& value, std::string& reason,
                                               std::int64_t connect_timeout_ms) {
  NetworkAddress where;
  if (!parse_network_address(value, where, reason)) return nullptr;
  std::int64_t deadline_ns = monotonic_ns() + connect_timeout_ms * ns_per_ms;
  int fd = connect_to(where, deadline_ns, reason);
  if (fd < 0) return nullptr;
  tune_socket(fd);
  auto line = std::make_unique<NetLine>(fd, where.telnet);
  if (where.telnet && !line->negotiate(deadline_ns, reason)) return nullptr;
  return line;
}

const telnet::TelnetSession* telnet_session_of(const LineBackend& line) {
  const auto* net = dynamic_cast<const NetLine*>(&line);
  return net != nullptr ? net->session() : nullptr;
}

}  // namespace pc::internal
