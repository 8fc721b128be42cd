// A line backend for tests: the remote end of test_support.h, driven by the
// clock it is given (the virtual clock of the test library). Only tests
// link it. What the remote sends waits in the line until the UART
// takes it; what the UART transmits reaches the remote at the end of its
// frame, with the settings it was sent with.
//
// Timing: a byte the remote sends starting at time t is complete (and can be
// taken by the UART) at t plus one frame at the line's current settings;
// back-to-back bytes start one frame apart, or `gap_ns` apart when given.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/lines/flow_char_scan.h"
#include "platform/lines/line.h"
#include "platform/testing/test_support.h"

namespace pc {

struct SimulatedByte {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;
};

struct test::SimulatedRemote::Impl {
  // A run of bytes the remote sends, one after the other.
  struct Send {
    std::int64_t next_start_ns = 0;
    std::int64_t gap_ns = 0;
    std::vector<SimulatedByte> bytes;
    std::size_t next = 0;
  };
  struct InFlight {
    std::int64_t end_ns = 0;
    std::uint8_t value = 0;
    LineSettings settings;
  };
  struct ModemChange {
    std::int64_t time_ns = 0;
    ModemInputs inputs;
  };
  struct ReplyRule {
    std::string heard;
    std::string reply;
    std::int64_t delay_ns = 0;
  };

  std::vector<Send> sends;
  std::deque<ReceivedByte> arrived;  // complete bytes waiting in the line
  FlowCharScan arrived_scan;
  std::deque<InFlight> in_flight;  // bytes of ours still on the wire
  std::vector<ModemChange> modem_changes;
  ModemInputs modem;
  std::vector<ReplyRule> rules;
  std::size_t next_rule = 0;
  std::string heard_since_reply;
  std::int64_t lose_at_ns = -1;
  std::int64_t taking_none_from_ns = -1;  // the device takes no data from then
  std::int64_t taking_none_until_ns = -1;
  // The line's own side holds the output (as a device server does) from
  // then until then, saying why.
  std::int64_t holding_from_ns = -1;
  std::int64_t holding_until_ns = -1;
  std::string holding_reason;
  LineFailure failure;

  std::vector<test::ReceivedOnLine> received;
  std::vector<test::SignalChange> signal_changes;
  // Our DTR and RTS: on, as a driver raises them at open, unless a test
  // says how the device shows them before the run.
  bool dtr = true;
  bool rts = true;
  bool in_break = false;
  bool detached = false;
  LineSettings settings;
  // The clock the line runs on: the machine's, given by the test library
  // when it attaches the line (a test of the line alone gives its own).
  std::int64_t (*clock_ns)() = nullptr;

  std::int64_t now_ns() const { return clock_ns(); }
  // Plays every scripted event up to `now_ns`, in time order.
  void catch_up(std::int64_t now_ns);
  // The earliest event after `now_ns`, or -1.
  std::int64_t next_event_after(std::int64_t now_ns) const;
  void add_send(std::int64_t start_ns, std::vector<SimulatedByte> bytes, std::int64_t gap_ns);
  void record_signal(char signal, bool on, bool& level);

 private:
  std::int64_t send_complete_ns(const Send& send) const;
  void hear(const InFlight& byte);
};

class SimulatedLine : public LineBackend {
 public:
  explicit SimulatedLine(test::SimulatedRemote::Impl& remote) : remote_(remote) {}
  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  void set_break(bool on) override;
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  bool receive(ReceivedByte& byte) override;
  ModemInputs modem_inputs() override;
  ModemOutputs modem_outputs_found() override;
  std::size_t bytes_through_last_flow_char(std::uint8_t data_mask) override;
  std::string_view hold() override;
  int wait_fd() override { return -1; }
  std::int64_t next_event_ns() override;
  const LineFailure& failure() const override { return remote_.failure; }
  void detach() override;

 private:
  test::SimulatedRemote::Impl& remote_;
};

}  // namespace pc
