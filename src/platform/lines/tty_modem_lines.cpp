/*
 * Sets DTR, RTS and break on a tty and samples its modem inputs, keeping the last sample for a
 * short time. Two flags steer the calls: the failure record shared with the rest of the line, and
 * has_modem_lines_, which goes false once the driver reports that it has no such lines and stays
 * false. attach has to run first, as restore relies on the bits it saved.
 */
#include "platform/lines/tty_modem_lines.h"

#include <sys/ioctl.h>

#include <cstring>

namespace pc::internal {
namespace {

// The modem inputs are read from the driver at most this often (a USB
// adapter may answer TIOCMGET with a round trip on the bus).
constexpr std::int64_t modem_read_period_ns = 2'000'000;

ModemInputs inputs_from_bits(int bits) {
  ModemInputs inputs;
  inputs.cts = (bits & TIOCM_CTS) != 0;
  inputs.dsr = (bits & TIOCM_DSR) != 0;
  inputs.ri = (bits & TIOCM_RI) != 0;
  inputs.dcd = (bits & TIOCM_CD) != 0;
  return inputs;
}

}  // namespace

bool TtyModemLines::attach(std::string& reason) {
  int error = device_.get_modem_bits(found_bits_);
  if (error == 0) return true;
  if (!no_modem_lines_error(error)) {
    reason = std::strerror(error);
    return false;
  }
  has_modem_lines_ = false;
  return true;
}

void TtyModemLines::set_output(int bit, bool on) {
  if (!usable()) return;
  int error = device_.set_modem_bit(bit, on);
  if (error == 0) return;
  if (no_modem_lines_error(error)) {
    has_modem_lines_ = false;
    return;
  }
  note_failure(failure_, error);
}

void TtyModemLines::set_break(bool on) {
  // Tests the failure alone, not usable(), so break still works on a device without modem lines.
  if (failure_.failed) return;
  int error = device_.set_break(on);
  if (error != 0 && !no_modem_lines_error(error)) note_failure(failure_, error);
}

ModemInputs TtyModemLines::inputs() {
  if (!usable()) return ModemInputs{};  // CTS, DSR, DCD on, RI off
  std::int64_t now = device_.now_ns();
  // The initial -1 forces a first read. After a read at 10 ms, a call at 11 ms gets the kept
  // sample and one at 12 ms reads again.
  if (inputs_read_ns_ >= 0 && now - inputs_read_ns_ < modem_read_period_ns) return inputs_;
  int bits = 0;
  int error = device_.get_modem_bits(bits);
  if (error != 0) {
    if (no_modem_lines_error(error)) {
      has_modem_lines_ = false;
    } else {
      note_failure(failure_, error);
    }
    return ModemInputs{};
  }
  inputs_ = inputs_from_bits(bits);
  inputs_read_ns_ = now;
  return inputs_;
}

void TtyModemLines::restore() {
  // Runs even after a noted failure and ignores errors, so each output is still attempted.
  if (has_modem_lines_) {
    device_.set_modem_bit(TIOCM_DTR, (found_bits_ & TIOCM_DTR) != 0);
    device_.set_modem_bit(TIOCM_RTS, (found_bits_ & TIOCM_RTS) != 0);
  }
  device_.set_break(false);
}

}  // namespace pc::internal
