// Holding a tty: attach saves what is found and sets raw mode, configure
// sets the frame the UART's registers ask for, detach lets the last bytes
// leave and gives everything found back.
#include "platform/lines/tty_line.h"

#include <sys/ioctl.h>

#include <cstring>

#include "platform/internal.h"
#include "platform/lines/tty_settings.h"

namespace pc::internal {

// The three parts share one device and one failure record, so an error noted by one is seen by the
// others. device_ must be set before them, since they are built from *device_.
TtyLine::TtyLine(std::unique_ptr<TtyDevice> device)
    : device_(std::move(device)),
      modem_(*device_, failure_),
      output_(*device_, failure_),
      input_(*device_, failure_) {}

bool TtyLine::attach(std::string& reason) {
  if (int error = device_->get_termios(found_); error != 0) {
    reason = std::strerror(error);
    return false;
  }
  if (!modem_.attach(reason)) return false;
  input_.attach();
  // Raw mode is built on a copy, so found_ keeps the settings that detach gives back.
  termios raw = found_;
  make_raw(raw);
  if (int error = device_->set_termios(raw); error != 0) {
    reason = std::strerror(error);
    device_->set_termios(found_);
    return false;
  }
  // Set only after every step succeeded; until then detach and the output calls do nothing.
  attached_ = true;
  return true;
}

void TtyLine::configure(const LineSettings& settings) {
  if (!usable()) return;
  // Starting from the current settings carries the raw mode flags over into the new frame.
  termios t{};
  if (int error = device_->get_termios(t); error != 0) return note_failure(failure_, error);
  apply_frame_settings(t, settings);
  if (int error = device_->set_termios(t); error != 0) return note_failure(failure_, error);
  // Kept only once the driver has accepted the call, because detach derives the frame time from
  // it.
  settings_ = settings;
  // PARMRK marks parity and framing errors alike, so the input side has to know whether parity is
  // in use.
  input_.set_parity_checked(settings.parity != 'N');
}

void TtyLine::set_dtr(bool on) {
  if (attached_) modem_.set_output(TIOCM_DTR, on);
}

void TtyLine::set_rts(bool on) {
  if (attached_) modem_.set_output(TIOCM_RTS, on);
}

void TtyLine::set_break(bool on) {
  if (attached_) modem_.set_break(on);
}

void TtyLine::transmit(std::uint8_t byte) {
  if (attached_) output_.transmit(byte);
}

bool TtyLine::output_drained() {
  // A line that is not attached counts as drained, so a caller waiting for the output is not held
  // up.
  return !attached_ || output_.drained();
}

bool TtyLine::receive(ReceivedByte& byte) {
  return attached_ && input_.receive(byte);
}

ModemInputs TtyLine::modem_inputs() {
  return attached_ ? modem_.inputs() : ModemInputs{};
}

void TtyLine::restore_found_settings() {
  device_->set_termios(found_);
}

void TtyLine::detach() {
  if (!attached_) return;
  // The queued bytes must leave before the found settings return, or they would go out at the
  // wrong rate. The device is released last because both restore steps still use it.
  output_.let_out(frame_ns_at_rate(settings_));
  restore_found_settings();
  modem_.restore();
  device_->release();
  attached_ = false;
  input_.clear();
}

std::unique_ptr<LineBackend> open_tty_line(const std::string& path, std::string& reason) {
  std::unique_ptr<TtyDevice> device = open_posix_tty(path, reason);
  if (!device) return nullptr;
  auto line = std::make_unique<TtyLine>(std::move(device));
  if (!line->attach(reason)) return nullptr;  // its device is released unchanged
  return line;
}

}  // namespace pc::internal
