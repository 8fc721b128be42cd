// A tty driver that a test scripts, standing in for the tty backend's
// system calls (TtyDevice) where a pty cannot play the part: modem-line
// counters, a rate or frame the driver refuses, writes refused with EAGAIN,
// an output queue that empties late or never, a drain that never ends. Each
// call is recorded by name in `calls`, in order. Time is virtual: it moves
// when the backend sleeps, when a drain waits, or when the test moves it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/tty/tty_device.h"
#include "platform/lines/tty/tty_line.h"

namespace pc::test {

class RecordingTty final : public internal::TtyDevice {
 public:
  static constexpr std::int64_t never = -1;

  // The device's state, as the test scripts it.
  termios settings{};  // what the driver reports; starts 9600 8N1
  // What the driver makes of settings it is given (a rate it cannot do).
  std::function<void(termios&)> driver_adjusts;
  bool pty = false;
  bool has_modem_lines = true;
  int modem_bits = 0;  // TIOCM_* bits
  bool keeps_counters = true;
  serial_icounter_struct counters{};
  bool has_serial = true;
  serial_struct serial{};
  int set_serial_error = 0;         // e.g. EPERM: the driver refuses
  int break_error = 0;              // e.g. EOPNOTSUPP: a USB device without a break
  int refused_writes = 0;           // the next writes are refused with EAGAIN
  std::int64_t byte_queued_ns = 0;  // how long a written byte stays queued, or never
  // A driver that counts whole buffers in its queue (cdc-acm: 10240 for one
  // byte in flight) reports this many whenever a byte is queued; 0: bytes.
  int whole_buffers_bytes = 0;
  std::int64_t drain_ns = 0;  // how long the driver's drain takes, or never
  std::int64_t clock_ns = 1'000'000'000;

  // What the backend did.
  std::vector<std::string> calls;
  std::string written;
  bool released = false;

  RecordingTty();

  // Position of the last call named `name` in `calls`, -1 when none.
  int last(const std::string& name) const;
  int count(const std::string& name) const;

  int fd() const override { return -1; }
  bool is_pty() const override { return pty; }
  int get_termios(termios& t) override;
  int set_termios(const termios& t) override;
  int get_modem_bits(int& bits) override;
  int set_modem_bit(int bit, bool on) override;
  int set_break(bool on) override;
  int get_counters(serial_icounter_struct& now) override;
  int get_serial(serial_struct& now) override;
  int set_serial(const serial_struct& now) override;
  int output_queue(int& bytes) override;
  int flush_output() override;
  int flush_input() override;
  int drain_output(std::int64_t bound_ns) override;
  int write_byte(std::uint8_t byte) override;
  int read(std::uint8_t* buffer, std::size_t size, std::size_t& count) override;
  std::int64_t now_ns() override { return clock_ns; }
  void sleep_ns(std::int64_t duration_ns) override { clock_ns += duration_ns; }
  void release() override;

 private:
  int modem_call(const std::string& name);
  std::vector<std::int64_t> queued_until_ns_;  // per byte in the output queue
};

// A tty line over a RecordingTty: the test scripts `tty`, then attaches.
struct ScriptedTtyLine {
  std::unique_ptr<RecordingTty> owned = std::make_unique<RecordingTty>();
  RecordingTty& tty = *owned;
  std::unique_ptr<internal::TtyLine> line;

  // Attaches the line; the reason when the attach failed, else "".
  std::string attach();
};

}  // namespace pc::test
