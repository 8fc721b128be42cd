// The line backend on a POSIX tty (opened by internal::open_tty_line): the
// steps of holding a port, each in a part of its own (tty_settings,
// tty_modem_lines, tty_output, tty_input) over the device's system calls
// (tty_device). The UART model sees only line.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/lines/line.h"
#include "platform/lines/tty/tty_device.h"
#include "platform/lines/tty/tty_input.h"
#include "platform/lines/tty/tty_lock.h"
#include "platform/lines/tty/tty_modem_lines.h"
#include "platform/lines/tty/tty_output.h"

namespace pc::internal {

// Takes the tty's lock file, then opens, locks and configures the tty at
// `path` for COMn. On failure returns null and sets `reason`: the system's,
// or who holds the device.
std::unique_ptr<LineBackend> open_tty_line(const std::string& path, std::string& reason);

class TtyLine final : public LineBackend {
 public:
  // The line holds `lock` (the device's lock file) until it is given back.
  explicit TtyLine(std::unique_ptr<TtyDevice> device, TtyLock lock = {});
  ~TtyLine() override;

  // Saves what is found and puts the line in raw mode. False with `reason`,
  // the device left as found.
  bool attach(std::string& reason);

  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  void set_break(bool on) override;
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  bool receive(ReceivedByte& byte) override;
  ModemInputs modem_inputs() override;
  ModemOutputs modem_outputs_found() override { return modem_.outputs_found(); }
  std::int64_t next_look_ns(bool modem_lines_watched) override {
    return attached_ ? modem_.next_look_ns(modem_lines_watched) : -1;
  }
  std::size_t bytes_through_last_flow_char(std::uint8_t data_mask) override {
    return attached_ ? input_.bytes_through_last_flow_char(data_mask) : 0;
  }
  int wait_fd() override { return attached_ ? device_->fd() : -1; }
  void input_waiting() override { input_.input_waiting(); }
  const LineFailure& failure() const override { return failure_; }
  void put_modes_back() override;
  void detach() override;

 private:
  bool usable() const { return attached_ && !failure_.failed; }
  void restore_found_settings();
  void ask_low_latency(serial_struct serial);
  void give_back_latency();

  std::unique_ptr<TtyDevice> device_;
  TtyLock lock_;
  bool attached_ = false;
  LineFailure failure_{};
  termios found_{};
  termios set_{};  // the mode last set: raw, with the UART's frame
  LineSettings settings_{};
  bool low_latency_asked_ = false;  // ASYNC_LOW_LATENCY set here, cleared at detach
  TtyModemLines modem_;
  TtyOutput output_;
  TtyInput input_;
};

}  // namespace pc::internal
