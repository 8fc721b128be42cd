#include "platform/lines/tty/tty_modem_lines.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

namespace pc::internal {
namespace {

// How often the driver is asked: the registers or the counters at the fast
// period, TIOCMGET at the slow one when no counter moved.
constexpr std::int64_t fast_period_ns = 2'000'000;
constexpr std::int64_t slow_period_ns = 250'000'000;
// While the run waits on the modem inputs (CTS and DSR) and nothing else
// wakes it, it looks at them this often.
constexpr std::int64_t watched_look_period_ns = 5'000'000;

ModemInputs inputs_from_bits(int bits) {
  ModemInputs inputs;
  inputs.cts = (bits & TIOCM_CTS) != 0;
  inputs.dsr = (bits & TIOCM_DSR) != 0;
  inputs.ri = (bits & TIOCM_RI) != 0;
  inputs.dcd = (bits & TIOCM_CD) != 0;
  return inputs;
}

bool same_modem_counts(const serial_icounter_struct& a, const serial_icounter_struct& b) {
  return a.cts == b.cts && a.dsr == b.dsr && a.rng == b.rng && a.dcd == b.dcd;
}

}  // namespace

bool TtyModemLines::attach(bool uart_registers, std::string& reason) {
  bool has_counters = device_.get_counters(counters_) == 0;  // before the bits: no change lost
  int error = device_.get_modem_bits(found_bits_);
  if (error != 0 && !no_modem_lines_error(error)) {
    reason = std::strerror(error);
    return false;
  }
  has_modem_lines_ = error == 0;
  set_bits_ = found_bits_;
  inputs_ = has_modem_lines_ ? inputs_from_bits(found_bits_) : ModemInputs{};
  inputs_read_ns_ = counters_read_ns_ = device_.now_ns();
  if (uart_registers) {
    reading_ = Reading::every_period;
  } else {
    reading_ = has_counters ? Reading::on_counters : Reading::slowly;
  }
  return true;
}

void TtyModemLines::note_error(int error) {
  if (no_modem_lines_error(error)) {
    has_modem_lines_ = false;
  } else {
    note_failure(failure_, error);
  }
}

void TtyModemLines::set_output(int bit, bool on) {
  if (!usable()) return;
  if (int error = device_.set_modem_bit(bit, on); error != 0) return note_error(error);
  set_bits_ = on ? (set_bits_ | bit) : (set_bits_ & ~bit);
}

ModemOutputs TtyModemLines::outputs_found() const {
  if (!has_modem_lines_) return ModemOutputs{};
  return ModemOutputs{(found_bits_ & TIOCM_DTR) != 0, (found_bits_ & TIOCM_RTS) != 0};
}

// A device that can't send a break (many USB CDC-ACM devices say so, and
// cdc-acm refuses with EOPNOTSUPP) fails the run as a refused setting does,
// named, rather than going on as if the device had seen one.
void TtyModemLines::set_break(bool on) {
  if (failure_.failed) return;
  int error = device_.set_break(on);
  if (error == 0 || no_modem_lines_error(error)) return;
  if (on)
    return note_failure(failure_,
                        "the device refused a break: " + std::string(std::strerror(error)));
  note_failure(failure_, error);
}

// True (and the counters taken) when a modem-line counter moved since the
// last look. A driver that stops answering for its counters is read slowly.
bool TtyModemLines::counters_moved() {
  serial_icounter_struct now{};
  if (int error = device_.get_counters(now); error != 0) {
    if (no_modem_lines_error(error)) {
      reading_ = Reading::slowly;
    } else {
      note_failure(failure_, error);
    }
    return false;
  }
  bool moved = !same_modem_counts(now, counters_);
  counters_ = now;
  return moved;
}

bool TtyModemLines::due_for_read(std::int64_t now_ns) {
  std::int64_t since_read = now_ns - inputs_read_ns_;
  switch (reading_) {
    case Reading::every_period:
      return since_read >= fast_period_ns;
    case Reading::on_counters:
      if (since_read >= slow_period_ns) return true;
      if (now_ns - counters_read_ns_ < fast_period_ns) return false;
      counters_read_ns_ = now_ns;
      return counters_moved();
    case Reading::slowly:
      return since_read >= slow_period_ns;
  }
  return false;
}

void TtyModemLines::read_inputs(std::int64_t now_ns) {
  int bits = 0;
  if (int error = device_.get_modem_bits(bits); error != 0) return note_error(error);
  inputs_ = inputs_from_bits(bits);
  inputs_read_ns_ = now_ns;
}

// A device without modem lines (a pty) is never looked at on a timer; one
// with them is looked at slowly, and at the watched period while the run
// waits on them, where the counters or the registers are read at all.
std::int64_t TtyModemLines::next_look_ns(bool watched) const {
  if (!usable()) return -1;
  if (!watched || reading_ == Reading::slowly) return inputs_read_ns_ + slow_period_ns;
  return std::max(inputs_read_ns_, counters_read_ns_) + watched_look_period_ns;
}

ModemInputs TtyModemLines::inputs() {
  if (!usable()) return ModemInputs{};  // CTS, DSR, DCD on, RI off
  std::int64_t now = device_.now_ns();
  if (due_for_read(now)) read_inputs(now);
  return usable() ? inputs_ : ModemInputs{};
}

void TtyModemLines::restore() {
  if (has_modem_lines_) {
    for (int bit : {TIOCM_DTR, TIOCM_RTS}) {
      if (((set_bits_ ^ found_bits_) & bit) != 0)
        device_.set_modem_bit(bit, (found_bits_ & bit) != 0);
    }
  }
  device_.set_break(false);
}

}  // namespace pc::internal
