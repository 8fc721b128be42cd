// The network line (raw and Telnet with the COM port option) fed a server's
// bytes split at arbitrary points, over a connected socket pair: the Telnet
// codec and the line's input and output between the writes. Beyond the
// sanitizers' findings, two bounds are checked: one turn of the line takes
// a bounded amount from the socket (a server that sends only commands can't
// keep a turn), and what the line sends back stays within a small multiple
// of what the server sent (no stream of answers to a repeated request).
//
// Input: [flags] then records of [op] [count] [count bytes]
//   flags bit 0  an rfc2217 line (Telnet), else raw tcp
//   op % 4 == 0  the server writes the bytes; then one receive()
//   op % 4 == 1  the server writes the bytes (op / 4 + 1) times, as much as
//                the socket takes; then receives until nothing is left
//   op % 4 == 2  the first byte is sent as data, the drain looked at
//   op % 4 == 3  the modem lines, the flow-character scan and the hold
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/lines/net/net_line_backend.h"
#include "reliability/fuzz/fuzz_support.h"

namespace {

using pc::internal::NetLine;

// What the line may send beyond a few times the server's bytes: the
// opening offers, the settings and the answers said once.
constexpr std::size_t fixed_reply_allowance = 4096;
constexpr std::size_t replies_per_input_byte = 3;
constexpr int most_turns_to_empty = 10'000;

void ignore_notice(const std::string&) {}

void require(bool condition) {
  if (!condition) std::abort();
}

int unread_bytes(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

// One receive(): it returns, and takes at most a turn's reads.
bool one_turn(NetLine& line, int line_fd) {
  int before = unread_bytes(line_fd);
  pc::ReceivedByte byte;
  bool got = line.receive(byte);
  int taken = before - unread_bytes(line_fd);
  require(taken <= static_cast<int>(pc::internal::net_reads_per_turn *
                                    pc::internal::net_receive_chunk_size));
  return got;
}

class Exchange {
 public:
  Exchange(int server_fd, int line_fd) : server_fd_(server_fd), line_fd_(line_fd) {}

  void server_writes(std::string_view bytes) {
    if (bytes.empty()) return;
    ssize_t n = ::send(server_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent_by_server_ += static_cast<std::size_t>(n);
  }
  // What the line sent, read off so that the socket never fills.
  void take_replies() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(server_fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      replies_ += static_cast<std::size_t>(n);
    }
    require(replies_ <=
            replies_per_input_byte * (sent_by_server_ + 2 * data_sent_) + fixed_reply_allowance);
  }
  void count_data() { ++data_sent_; }
  int line_fd() const { return line_fd_; }

 private:
  int server_fd_;
  int line_fd_;
  std::size_t sent_by_server_ = 0;
  std::size_t replies_ = 0;
  std::size_t data_sent_ = 0;
};

void run_record(fuzz::InputReader& input, NetLine& line, Exchange& exchange) {
  std::uint8_t op = input.byte();
  std::string_view bytes = input.take(input.byte());
  switch (op % 4) {
    case 0:
      exchange.server_writes(bytes);
      one_turn(line, exchange.line_fd());
      break;
    case 1:
      for (int i = 0; i <= op / 4; ++i) exchange.server_writes(bytes);
      for (int turn = 0; turn < most_turns_to_empty && unread_bytes(exchange.line_fd()) > 0 &&
                         !line.failure().failed;
           ++turn) {
        one_turn(line, exchange.line_fd());
        exchange.take_replies();
      }
      break;
    case 2:
      line.transmit(bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]));
      exchange.count_data();
      line.output_drained();
      break;
    default:
      line.modem_inputs();
      line.bytes_through_last_flow_char(0xFF);
      line.hold();
      break;
  }
  exchange.take_replies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  bool telnet = (input.byte() & 1) != 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  pc::tell_line_notices_to(ignore_notice);
  {
    NetLine line(pair[0], telnet);
    Exchange exchange(pair[1], pair[0]);
    std::string reason;
    // The opening offers go out; the answer is the input's to give.
    if (telnet) line.negotiate(pc::internal::monotonic_ns(), reason);
    line.configure(pc::LineSettings{});
    while (!input.at_end() && !line.failure().failed) run_record(input, line, exchange);
    // The server goes first, so that the line's end does not wait for it.
    ::close(pair[1]);
  }
  pc::tell_line_notices_to(nullptr);
  return 0;
}
