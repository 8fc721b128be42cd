// Holding a tty: attach saves what is found, sets raw mode and asks for low
// latency; configure sets the frame the UART's registers ask for and reads
// it back; detach lets the last byte leave whole at the run's frame, and
// only then gives everything found back, the device's lock file last.
#include "platform/lines/tty/tty_line.h"

#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/lines/frame.h"
#include "platform/lines/tty/crash_give_back.h"
#include "platform/lines/tty/tty_settings.h"

namespace pc::internal {

TtyLine::TtyLine(std::unique_ptr<TtyDevice> device, TtyLock lock)
    : device_(std::move(device)),
      lock_(lock),
      modem_(*device_, failure_),
      output_(*device_, failure_),
      input_(*device_, failure_) {}

TtyLine::~TtyLine() {
  detach();
  give_back_tty_lock(lock_);  // a line that never attached holds its lock too
}

bool TtyLine::attach(std::string& reason) {
  if (int error = device_->get_termios(found_); error != 0) {
    reason = std::strerror(error);
    return false;
  }
  serial_struct serial{};
  bool has_serial = device_->get_serial(serial) == 0;
  // A driver that names a UART type (an 8250 and the like) reads the modem
  // lines from the UART's registers (see tty_modem_lines.h).
  if (!modem_.attach(has_serial && serial.type != PORT_UNKNOWN, reason)) return false;
  input_.attach();
  keep_for_crash(device_->fd(), found_);
  termios raw = found_;
  make_raw(raw);
  if (int error = device_->set_termios(raw); error != 0) {
    reason = std::strerror(error);
    device_->set_termios(found_);
    forget_for_crash(device_->fd());
    return false;
  }
  if (has_serial) ask_low_latency(serial);
  // What the port received before the run (a stale prompt or "OK", left
  // from another program's session) is no answer to this run: discarded,
  // as the UART's set-up on a PC empties its receiver.
  device_->flush_input();
  set_ = raw;
  attached_ = true;
  return true;
}

// An adapter holds received bytes up to its latency timer (16 ms on FTDI
// adapters) before the host sees them, so an XOFF would be seen late: the
// driver is asked for low latency while the port is held. A driver that
// refuses is left as it is.
void TtyLine::ask_low_latency(serial_struct serial) {
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  low_latency_asked_ = device_->set_serial(serial) == 0;
  if (low_latency_asked_) note_low_latency_asked(device_->fd());
}

void TtyLine::give_back_latency() {
  if (!low_latency_asked_) return;
  low_latency_asked_ = false;
  serial_struct serial{};
  if (device_->get_serial(serial) != 0) return;
  serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  device_->set_serial(serial);
}

void TtyLine::configure(const LineSettings& settings) {
  if (!usable()) return;
  termios t{};
  if (int error = device_->get_termios(t); error != 0) return note_failure(failure_, error);
  apply_frame_settings(t, settings);
  if (int error = device_->set_termios(t); error != 0) return note_failure(failure_, error);
  // A driver sets what it can and reports that: a rate or frame it cannot
  // do would otherwise run silently as another one.
  termios set{};
  if (int error = device_->get_termios(set); error != 0) return note_failure(failure_, error);
  std::string refused = refused_setting(set, settings, !device_->is_pty());
  if (!refused.empty()) return note_failure(failure_, refused);
  set_ = set;
  settings_ = settings;
  input_.set_parity_checked(settings.parity != 'N');
}

void TtyLine::set_dtr(bool on) {
  if (attached_) modem_.set_output(TIOCM_DTR, on);
}

void TtyLine::set_rts(bool on) {
  if (attached_) modem_.set_output(TIOCM_RTS, on);
}

// A break would cut off a byte still being shifted out: it waits for the
// last byte to leave whole first, within a bound.
void TtyLine::set_break(bool on) {
  if (!attached_) return;
  if (on) output_.wait_until_sent(device_frame_ns(settings_));
  modem_.set_break(on);
}

void TtyLine::transmit(std::uint8_t byte) {
  if (attached_) output_.transmit(byte);
}

bool TtyLine::output_drained() {
  return !attached_ || output_.drained();
}

bool TtyLine::receive(ReceivedByte& byte) {
  return attached_ && input_.receive(byte);
}

ModemInputs TtyLine::modem_inputs() {
  return attached_ ? modem_.inputs() : ModemInputs{};
}

void TtyLine::put_modes_back() {
  if (!usable()) return;
  if (int error = device_->set_termios(set_); error != 0) note_failure(failure_, error);
}

void TtyLine::restore_found_settings() {
  device_->set_termios(found_);
}

void TtyLine::detach() {
  if (!attached_) return;
  output_.let_out(device_frame_ns(settings_));
  restore_found_settings();
  modem_.restore();
  give_back_latency();
  forget_for_crash(device_->fd());
  device_->release();
  give_back_tty_lock(lock_);
  attached_ = false;
  input_.clear();
}

std::unique_ptr<LineBackend> open_tty_line(const std::string& path, std::string& reason) {
  TtyLock lock;
  std::vector<std::string> notices;
  bool may_open = take_tty_lock(path, lock, reason, notices);
  for (const std::string& notice : notices) line_notice(notice);
  if (!may_open) return nullptr;
  std::unique_ptr<TtyDevice> device = open_posix_tty(path, reason);
  if (!device) {
    give_back_tty_lock(lock);
    return nullptr;
  }
  auto line = std::make_unique<TtyLine>(std::move(device), lock);
  if (!line->attach(reason)) return nullptr;  // its device released unchanged, its lock given back
  return line;
}

}  // namespace pc::internal
