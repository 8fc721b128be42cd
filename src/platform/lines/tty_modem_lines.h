// The modem lines of a tty: DTR, RTS and break out, CTS, DSR, RI and DCD in,
// and DTR and RTS given back as found. A device without modem lines (a pty)
// reads CTS, DSR and DCD on and RI off, and takes the outputs as no-ops.
#pragma once

#include <cstdint>
#include <string>

#include "platform/lines/line.h"
#include "platform/lines/tty_device.h"

namespace pc::internal {

class TtyModemLines {
 public:
  TtyModemLines(TtyDevice& device, LineFailure& failure) : device_(device), failure_(failure) {}

  // Notes the outputs as found. False with `reason` when the device fails.
  bool attach(std::string& reason);
  void set_output(int bit, bool on);  // TIOCM_DTR or TIOCM_RTS
  void set_break(bool on);
  ModemInputs inputs();
  // DTR and RTS as found, break off.
  void restore();

 private:
  bool usable() const { return has_modem_lines_ && !failure_.failed; }

  TtyDevice& device_;
  LineFailure& failure_;
  int found_bits_ = 0;
  bool has_modem_lines_ = true;
  ModemInputs inputs_{};
  std::int64_t inputs_read_ns_ = -1;  // when inputs_ was read from the driver
};

}  // namespace pc::internal
