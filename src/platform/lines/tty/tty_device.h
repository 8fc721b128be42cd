// The system calls the tty backend makes on its device, behind a small
// interface: the real one (open_posix_tty) makes them on a descriptor, and
// unit tests put a recording stand-in in its place to play the drivers a pty
// cannot (modem counters, a refused rate, a drain that never ends) and to
// assert the order of the calls. Results are 0 or the errno value.
#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/lines/line.h"

namespace pc::internal {

class TtyDevice {
 public:
  virtual ~TtyDevice() = default;
  // For resting in poll(): readable on input or a hang-up.
  virtual int fd() const = 0;
  // The slave side of a pty: no rate, no output queue, no modem lines.
  virtual bool is_pty() const = 0;

  virtual int get_termios(termios& t) = 0;
  virtual int set_termios(const termios& t) = 0;  // at once (TCSANOW)

  virtual int get_modem_bits(int& bits) = 0;                       // TIOCMGET
  virtual int set_modem_bit(int bit, bool on) = 0;                 // TIOCMBIS / TIOCMBIC
  virtual int set_break(bool on) = 0;                              // TIOCSBRK / TIOCCBRK
  virtual int get_counters(serial_icounter_struct& counters) = 0;  // TIOCGICOUNT
  virtual int get_serial(serial_struct& serial) = 0;               // TIOCGSERIAL
  virtual int set_serial(const serial_struct& serial) = 0;         // TIOCSSERIAL

  // Bytes written and not yet taken by the driver's transmitter (TIOCOUTQ).
  virtual int output_queue(int& bytes) = 0;
  virtual int flush_output() = 0;  // discards what is still queued
  // The driver's own drain: returns once the transmitter has sent the last
  // byte whole (tcdrain), or ETIMEDOUT when `bound_ns` passed first.
  virtual int drain_output(std::int64_t bound_ns) = 0;
  // 0 when the byte was taken, EAGAIN when the driver has no room now.
  virtual int write_byte(std::uint8_t byte) = 0;
  // Discards what the device received and no one read yet (TCIFLUSH).
  virtual int flush_input() = 0;
  // 0 with `count` bytes (0: the device hung up), EAGAIN when none waits.
  virtual int read(std::uint8_t* buffer, std::size_t size, std::size_t& count) = 0;

  virtual std::int64_t now_ns() = 0;  // monotonic
  virtual void sleep_ns(std::int64_t duration_ns) = 0;

  // Ends its own exclusive use, unlocks and closes. Nothing is given back
  // here.
  virtual void release() = 0;
};

// Opens, checks and locks the tty at `path` (O_NONBLOCK, flock, TIOCEXCL),
// refusing a device that another program holds exclusively (TIOCGEXCL).
// Null with the reason on failure: the system's, "in use by another
// program", or for want of permission what the user can do about it.
std::unique_ptr<TtyDevice> open_posix_tty(const std::string& path, std::string& reason);

// The ioctl failures of a device without modem lines (a pty).
bool no_modem_lines_error(int error);

// Keeps the first reason the line could no longer be used.
void note_failure(LineFailure& failure, const std::string& reason);
void note_failure(LineFailure& failure, int error);

}  // namespace pc::internal
