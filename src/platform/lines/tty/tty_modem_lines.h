// The modem lines of a tty: DTR, RTS and break out, CTS, DSR, RI and DCD in,
// and DTR and RTS given back as found. A device without modem lines (a pty)
// reads CTS, DSR and DCD on and RI off, and takes the outputs as no-ops.
//
// Reading the inputs: on a USB adapter each TIOCMGET is a round trip on the
// bus, so where the driver counts modem-line changes (TIOCGICOUNT) the
// counters are watched and TIOCMGET is called only after one moved, with a
// slow read a few times a second (the only read where a driver keeps no
// counters). A UART that the kernel drives through its registers answers
// TIOCMGET from a register, but its counters stand still while CLOCAL is
// set (its modem-status interrupt is off then): it is read at the fast
// period.
#pragma once

#include <cstdint>
#include <string>

#include "platform/lines/line.h"
#include "platform/lines/tty/tty_device.h"

namespace pc::internal {

class TtyModemLines {
 public:
  TtyModemLines(TtyDevice& device, LineFailure& failure) : device_(device), failure_(failure) {}

  // Notes the outputs and inputs as found; `uart_registers` for a UART the
  // kernel drives through its registers. False with `reason` when the
  // device fails.
  bool attach(bool uart_registers, std::string& reason);
  void set_output(int bit, bool on);  // TIOCM_DTR or TIOCM_RTS
  void set_break(bool on);
  ModemInputs inputs();
  // When the inputs are to be looked at next (monotonic ns), or -1.
  std::int64_t next_look_ns(bool watched) const;
  // DTR and RTS as found at attach (both on for a device without modem
  // lines).
  ModemOutputs outputs_found() const;
  // DTR and RTS as found, break off: only an output that the run changed
  // and left changed is set, so a run that gave the port back as found
  // sends no modem-control request.
  void restore();

 private:
  enum class Reading { every_period, on_counters, slowly };

  bool usable() const { return has_modem_lines_ && !failure_.failed; }
  bool due_for_read(std::int64_t now_ns);
  bool counters_moved();
  void read_inputs(std::int64_t now_ns);
  void note_error(int error);

  TtyDevice& device_;
  LineFailure& failure_;
  int found_bits_ = 0;
  int set_bits_ = 0;  // DTR and RTS as last set
  bool has_modem_lines_ = true;
  Reading reading_ = Reading::slowly;
  serial_icounter_struct counters_{};
  ModemInputs inputs_{};
  std::int64_t inputs_read_ns_ = 0;    // last TIOCMGET
  std::int64_t counters_read_ns_ = 0;  // last TIOCGICOUNT
};

}  // namespace pc::internal
