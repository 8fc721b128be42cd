// The line backend on a Win32 communications device (\\.\COMn): opened with
// no sharing and overlapped, the driver's flow control off (ROVATEL paces
// the line itself), one read always outstanding whose event wakes the
// machine's rest, one byte written at a time. Everything found at the open
// (the device control block and the time-outs) is given back at detach.
//
// Line errors: the driver reports them for the device as a whole
// (ClearCommError), not per byte. After each read that completes they are
// taken and given to the last byte of that read, which at the rates of a
// run is the byte that came with them (a read completes as soon as a byte
// is there); errors seen with no byte go with the next byte, a break seen
// with none comes as a 00h byte with the break bit, as a UART receives it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/lines/flow_char_scan.h"
#include "platform/lines/line.h"

namespace pc::internal {

// The device name CreateFileW is given for a COM device's name: "COM7" and
// "com7" as "\\.\COM7", any other name as it is.
std::wstring comm_device_name(const std::string& name);

// Opens, takes and configures the device `name` names. On failure returns
// null and sets `reason`.
std::unique_ptr<LineBackend> open_comm_line(const std::string& name, std::string& reason);

// From a crash's handler: every device still held gets the block and the
// time-outs found at its open back, its break off, what it still holds to
// send discarded.
void give_comm_lines_back_at_crash();

class CommLine final : public LineBackend {
 public:
  explicit CommLine(HANDLE device);
  ~CommLine() override;
  CommLine(const CommLine&) = delete;
  CommLine& operator=(const CommLine&) = delete;

  // Saves what is found, sets the time-outs and the driver's flow control
  // off, starts the first read. False with `reason`, the device as found.
  bool attach(std::string& reason);
  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  void set_break(bool on) override;
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  bool receive(ReceivedByte& byte) override;
  ModemInputs modem_inputs() override;
  ModemOutputs modem_outputs_found() override { return outputs_found_; }
  std::size_t bytes_through_last_flow_char(std::uint8_t data_mask) override;
  int wait_fd() override { return -1; }
  void* wait_handle() override { return attached_ ? read_event_ : nullptr; }
  void input_waiting() override { collect_reads(); }
  const LineFailure& failure() const override { return failure_; }
  void detach() override;

 private:
  bool usable() const { return attached_ && !failure_.failed; }
  void fail(DWORD error);
  void start_read();
  void collect_reads();
  void take_read(DWORD count);
  void take_waiting_bytes();
  void take_line_errors(std::size_t first_of_read);
  bool finish_write(bool wait);
  void start_write(std::uint8_t byte);
  bool wait_until_sent(std::int64_t frame_ns);
  void escape(DWORD function);

  HANDLE device_;
  bool attached_ = false;
  LineFailure failure_{};
  DCB found_{};
  COMMTIMEOUTS found_timeouts_{};
  ModemOutputs outputs_found_{};
  ModemOutputs outputs_{};
  LineSettings settings_{};
  bool has_modem_lines_ = true;  // false once the driver said it has none
  bool break_on_ = false;

  HANDLE read_event_ = nullptr;
  OVERLAPPED read_{};
  bool read_pending_ = false;
  std::uint8_t read_buffer_[256] = {};
  std::deque<ReceivedByte> received_;
  FlowCharScan scan_;
  std::uint8_t errors_owed_ = 0;  // line errors seen with no byte to go with

  HANDLE write_event_ = nullptr;
  OVERLAPPED write_{};
  bool write_pending_ = false;
  std::uint8_t write_byte_ = 0;
  std::deque<std::uint8_t> to_write_;  // handed over while a write was still out
};

}  // namespace pc::internal
