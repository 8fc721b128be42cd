/*
 * Plays a tty driver in memory: a call is answered from the fields the test has set, with 0 or an
 * error number as its return value. Calls that reach for the device are noted in `calls`, refused
 * ones included, while read and the clock calls leave no entry. A written byte gets the time at
 * which it leaves the output queue, and output_queue compares that with the virtual clock.
 */
#include "platform/testing/recording_tty.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace pc::test {

RecordingTty::RecordingTty() {
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  settings.c_cflag |= CS8 | CREAD;
  modem_bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  serial.type = PORT_UNKNOWN;  // as a USB adapter's driver reports
}

int RecordingTty::last(const std::string& name) const {
  // The test comes before the decrement, so the unsigned index never wraps inside the loop: 3
  // calls are looked at as 2, 1, 0, and an empty list not at all.
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (calls[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int RecordingTty::count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int RecordingTty::get_termios(termios& t) {
  calls.push_back("get_termios");
  t = settings;
  return 0;
}

int RecordingTty::set_termios(const termios& t) {
  calls.push_back("set_termios");
  settings = t;
  // The call still succeeds, so the backend sees what the driver changed only by reading the
  // settings back.
  if (driver_adjusts) driver_adjusts(settings);
  return 0;
}

int RecordingTty::modem_call(const std::string& name) {
  calls.push_back(name);
  return has_modem_lines ? 0 : ENOTTY;
}

int RecordingTty::get_modem_bits(int& bits) {
  bits = modem_bits;
  return modem_call("get_modem_bits");
}

int RecordingTty::set_modem_bit(int bit, bool on) {
  // A bit other than TIOCM_DTR is noted as RTS.
  int error = modem_call(std::string("set_modem_bit ") + (bit == TIOCM_DTR ? "DTR" : "RTS") +
                         (on ? " on" : " off"));
  if (error == 0) modem_bits = on ? modem_bits | bit : modem_bits & ~bit;
  return error;
}

int RecordingTty::set_break(bool on) {
  int error = modem_call(on ? "set_break on" : "set_break off");
  // `break_error` refuses only the start of a break; ending one still succeeds where there are
  // modem lines.
  return error == 0 && on ? break_error : error;
}

int RecordingTty::get_counters(serial_icounter_struct& now) {
  calls.push_back("get_counters");
  now = counters;
  return keeps_counters ? 0 : EINVAL;
}

int RecordingTty::get_serial(serial_struct& now) {
  calls.push_back("get_serial");
  now = serial;
  return has_serial ? 0 : ENOTTY;
}

int RecordingTty::set_serial(const serial_struct& now) {
  calls.push_back("set_serial");
  if (!has_serial) return ENOTTY;
  if (set_serial_error != 0) return set_serial_error;
  serial = now;
  return 0;
}

int RecordingTty::output_queue(int& bytes) {
  calls.push_back("output_queue");
  // Bytes aren't removed as time passes, only left out of the count. One written at 1'000'000'000
  // with `byte_queued_ns` 500 counts until the clock reads 1'000'000'500; one marked `never`
  // counts until flush_output.
  bytes = static_cast<int>(
      std::count_if(queued_until_ns_.begin(), queued_until_ns_.end(),
                    [this](std::int64_t until) { return until == never || until > clock_ns; }));
  if (whole_buffers_bytes != 0 && bytes != 0) bytes = whole_buffers_bytes;
  return 0;
}

int RecordingTty::flush_output() {
  calls.push_back("flush_output");
  queued_until_ns_.clear();
  return 0;
}

int RecordingTty::drain_output(std::int64_t bound_ns) {
  calls.push_back("drain_output");
  // A drain that outlasts its bound uses up the whole bound: with `drain_ns` 300 and a bound of
  // 200 the clock moves by 200 and the call times out. Equal values succeed. The queue stays as it
  // is in both cases.
  if (drain_ns == never || drain_ns > bound_ns) {
    clock_ns += bound_ns;
    return ETIMEDOUT;
  }
  clock_ns += drain_ns;
  return 0;
}

int RecordingTty::write_byte(std::uint8_t byte) {
  calls.push_back("write");
  // A refused write shows in `calls` but not in `written`, and uses up one refusal.
  if (refused_writes > 0) {
    --refused_writes;
    return EAGAIN;
  }
  written.push_back(static_cast<char>(byte));
  queued_until_ns_.push_back(byte_queued_ns == never ? never : clock_ns + byte_queued_ns);
  return 0;
}

int RecordingTty::flush_input() {
  calls.push_back("flush_input");
  return 0;
}

int RecordingTty::read(std::uint8_t*, std::size_t, std::size_t& count) {
  count = 0;
  return EAGAIN;
}

void RecordingTty::release() {
  calls.push_back("release");
  released = true;
}

std::string ScriptedTtyLine::attach() {
  // The device moves into the line, so attach can be called once. `tty` stays usable as long as
  // `line` keeps the device, since only the pointer moves.
  line = std::make_unique<internal::TtyLine>(std::move(owned));
  std::string reason;
  return line->attach(reason) ? "" : reason;
}

}  // namespace pc::test
