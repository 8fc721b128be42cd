// The serial module end to end on a real tty: a child process runs the
// platform for real with COM1 on a pty slave, sets the line, opens the port
// and sends; the test holds the pty master as the remote device, with real
// time stamps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/config_block.h"
#include "platform/program.h"
#include "platform/testing/test_process.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/send.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrival {
  Clock::time_point time;
  std::uint8_t value;
};

long micros(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::string payload(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(' ' + i % 95));
  return text;
}

// The child: a real run of the serial module on COM1, then the platform's own
// way out (the port and the tty given back).
[[noreturn]] void run_sender(const char* slave_path, const char* baud, char flow,
                             std::size_t count) {
  setenv("ROVATEL_COM1", slave_path, 1);
  char name[] = "rovatel";
  char* argv[] = {name, nullptr};
  pc::start(1, argv);
  std::memcpy(config_block.baud, baud, 4);
  config_block.parity = 'N';
  config_block.data_bits = '8';
  config_block.stop_bits = '1';
  config_block.port = '1';
  static ReceiveBuffer buffer;
  set_line_parameters();
  open_port('1', &buffer, receive_buffer_capacity, static_cast<std::uint8_t>(flow));
  for (char c : payload(count)) send_byte(static_cast<std::uint8_t>(c));
  close_port();
  pc::end_process(0);
}

class PtyRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty_.opened()) GTEST_SKIP() << "no pty: " << std::strerror(errno);
    // Held open so that the master never sees a hang-up between the child's
    // open and close; never read from.
    ASSERT_GE(pty_.hold_slave(), 0);
  }

  void start_sender(const char* baud, char flow, std::size_t count) {
    std::fflush(nullptr);
    sender_.start([&] {
      close(pty_.slave());
      close(pty_.master());
      run_sender(pty_.slave_path().c_str(), baud, flow, count);
    });
    ASSERT_TRUE(sender_.started());
  }

  // Reads what arrives until `count` bytes are in or `quiet_ms` pass
  // without any.
  void read_until(std::size_t count, int quiet_ms) {
    while (arrivals_.size() < count) {
      std::string chunk = pty_.read_chunk(quiet_ms, 256);
      if (chunk.empty()) return;
      Clock::time_point now = Clock::now();
      for (char c : chunk) arrivals_.push_back({now, static_cast<std::uint8_t>(c)});
    }
  }

  void send_to_sender(std::uint8_t byte) {
    ASSERT_TRUE(pty_.write(std::string(1, static_cast<char>(byte))));
  }

  // The sender's exit status, -1 when a signal ended it or it did not end
  // within a minute.
  int sender_status() { return sender_.finish(60'000).status; }

  std::string text() const {
    std::string received;
    for (const Arrival& a : arrivals_) received.push_back(static_cast<char>(a.value));
    return received;
  }

  double span_ms(std::size_t from, std::size_t to) const {
    return std::chrono::duration<double, std::milli>(arrivals_.at(to).time -
                                                     arrivals_.at(from).time)
        .count();
  }

  // The shortest time that any `bytes` + 1 bytes in a row took from the
  // first to the last. A busy machine adds its stalls here and there; a
  // line paced at a lower rate is slow in every stretch.
  double fastest_stretch_ms(std::size_t bytes) const {
    double fastest = span_ms(0, arrivals_.size() - 1);
    for (std::size_t i = 0; i + bytes < arrivals_.size(); ++i) {
      fastest = std::min(fastest, span_ms(i, i + bytes));
    }
    return fastest;
  }

  // The longest time between two bytes in a row, and the index of the
  // byte that ended it.
  std::pair<double, std::size_t> longest_gap_ms() const {
    std::pair<double, std::size_t> longest{0, 0};
    for (std::size_t i = 1; i < arrivals_.size(); ++i) {
      double gap = span_ms(i - 1, i);
      if (gap > longest.first) longest = {gap, i};
    }
    return longest;
  }

  pc::test::PtyPair pty_;
  pc::test::ChildProcess sender_;  // killed first if a test ends before it has
  std::vector<Arrival> arrivals_;
};

struct PaceCase {
  const char* baud;
  std::uint32_t rate_bps;
  std::size_t count;  // about a second of bytes
};

// Bytes arrive exact and paced at the configured rate (ten bits a byte),
// within generous bounds for a busy machine.
TEST_F(PtyRemote, BytesArriveExactAndPacedAtTheRate) {
  const PaceCase cases[] = {{"2400", 2400, 240}, {"9600", 9600, 960}};
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.baud);
    arrivals_.clear();
    start_sender(c.baud, 'N', c.count);
    read_until(c.count, 3000);
    EXPECT_EQ(sender_status(), 0);
    ASSERT_EQ(text(), payload(c.count));
    double expected_ms = (c.count - 1) * 10 * 1000.0 / c.rate_bps;
    double measured_ms = span_ms(0, c.count - 1);
    RecordProperty(std::string("span_ms_") + c.baud, std::to_string(measured_ms));
    // Never faster than the line; the upper bound only catches a line that
    // is not paced by its frames at all (a loaded machine or a sanitizer
    // build adds wake-up latency; the benchmark measures the exact rate).
    // It is taken on the fastest quarter of the bytes: a stall of a busy
    // machine slows a stretch, a line at a lower rate slows them all.
    EXPECT_GT(measured_ms, expected_ms * 0.95);
    std::size_t quarter = c.count / 4;
    EXPECT_LT(fastest_stretch_ms(quarter), quarter * 10 * 1000.0 / c.rate_bps * 1.6)
        << "the whole took " << measured_ms << " ms";
  }
}

// Mode "X": an XOFF from the remote stops the line within one byte, an XON
// resumes it, and nothing is lost.
TEST_F(PtyRemote, XoffStopsTheLineWithinOneByteAndXonResumesIt) {
  constexpr std::size_t count = 400;
  start_sender("9600", 'X', count);
  read_until(100, 3000);
  ASSERT_GE(arrivals_.size(), 100u);
  // Whatever already waits on the master was sent before the XOFF.
  read_until(count, 0);
  send_to_sender(0x13);
  Clock::time_point xoff_sent = Clock::now();
  std::size_t at_xoff = arrivals_.size();
  read_until(count, 300);
  std::size_t after_xoff = arrivals_.size() - at_xoff;
  // The byte in flight, and one the test may not have read yet.
  EXPECT_LE(after_xoff, 2u);
  std::size_t held = arrivals_.size();
  send_to_sender(0x11);
  Clock::time_point xon_sent = Clock::now();
  read_until(count, 3000);
  // For the benchmark: what an XOFF lets through, and how soon an XON is
  // answered (in the test's XML output).
  RecordProperty("bytes_after_xoff", static_cast<int>(after_xoff));
  if (after_xoff > 0) {
    RecordProperty("xoff_to_last_byte_us",
                   static_cast<int>(micros(xoff_sent, arrivals_.at(held - 1).time)));
  }
  if (arrivals_.size() > held) {
    RecordProperty("xon_to_next_byte_us", static_cast<int>(micros(xon_sent, arrivals_[held].time)));
  }
  EXPECT_EQ(sender_status(), 0);
  EXPECT_EQ(text(), payload(count));
  EXPECT_GE(span_ms(held - 1, held), 250.0);
}

// Mode "N": an XOFF is plain data; the line never stops. A stop is what
// mode "X" shows above, a line quiet for 250 ms and more; a busy machine
// may leave a sender unscheduled for some tens of milliseconds.
TEST_F(PtyRemote, XoffChangesNothingInModeN) {
  constexpr std::size_t count = 480;
  start_sender("9600", 'N', count);
  read_until(100, 3000);
  send_to_sender(0x13);
  std::size_t at_xoff = arrivals_.size();
  read_until(count, 3000);
  EXPECT_EQ(sender_status(), 0);
  EXPECT_EQ(text(), payload(count));
  std::size_t quarter = count / 4;
  EXPECT_LT(fastest_stretch_ms(quarter), quarter * 10 * 1000.0 / 9600 * 1.6)
      << "the whole took " << span_ms(0, count - 1) << " ms";
  auto [gap_ms, gap_before] = longest_gap_ms();
  EXPECT_LT(gap_ms, 250.0) << "before byte " << gap_before << ", the XOFF sent after byte "
                           << at_xoff;
}

}  // namespace
