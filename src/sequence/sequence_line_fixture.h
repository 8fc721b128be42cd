// The fixture of the sequence tests: a fresh emulated PC with COM1 on a
// simulated line, opened as a transfer run opens it (9600 bit/s, 8N1, no
// flow control), the sequence settings at their initial values, verbose
// off and the captures empty.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_block.h"
#include "config/run_options.h"
#include "counted_string.h"
#include "dos/interrupt_gateway.h"
#include "platform/testing/test_support.h"
#include "sequence/run_sequence.h"
#include "sequence/sequence_settings.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/receive_buffer.h"

namespace sequence_test {

using pc::test::ns_per_ms;
using pc::test::ns_per_s;

// One byte at 9600 bit/s, 8N1: ten bit times.
inline constexpr std::int64_t frame_ns = 10 * ns_per_s / 9600;
inline constexpr double frame_ms = static_cast<double>(frame_ns) / ns_per_ms;

// The DOS clock moves in hundredths, and a reading that would repeat the
// last one waits for the next hundredth. A wait reads the clock when it
// starts and after each run of takes, so it ends up to two steps after the
// character or the second it was waiting for.
inline constexpr double clock_step_ms = 10;
inline constexpr double wait_slack_ms = 2 * clock_step_ms;

inline std::string syntax_report(std::string_view echoed, std::string_view detail) {
  return std::string(echoed) + "<-\r\n<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT " +
         "LOCATION \"<-\": " + std::string(detail) + " >>>\r\n";
}

inline std::string match_report(std::string_view text) {
  return "<<< ROVATEL: Failed to connect/disconnect: String \"" + std::string(text) +
         "\" could not be matched >>>\r\n";
}

inline std::string line_report(std::string_view errors) {
  return "<<< ROVATEL: Communications Error: " + std::string(errors) + " >>>\r\n";
}

class SequenceOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    reset_rooms();
    remote = &pc::test::simulated_line(1);
    saved_block = config_block;
    config_block.port = '1';
    config_block.flow_control = 'N';
    set_line_parameters();
    open_port('1', &buffer, receive_buffer_capacity, 'N');
    pc::test::clear_captures();
    changes_at_start = remote->signal_changes().size();
    start_ns = pc::test::now_ns();
  }

  void TearDown() override {
    close_port();
    config_block = saved_block;
    reset_rooms();
  }

  // The sequence room and the rooms below it as for a fresh program.
  static void reset_rooms() {
    reset_sequence_state();
    reset_serial_state();
    reset_config_state();
    reset_dos_state();
  }

  // Runs `text` as a connect sequence (capacity 173); returns the failure flag.
  bool run(std::string_view text) {
    CountedString<connect_capacity> sequence;
    assign(sequence, text);
    bool failed = false;
    run_sequence(sequence, failed);
    let_last_byte_leave();
    return failed;
  }

  // Runs `text` as a disconnect sequence (capacity 61).
  bool run_disconnect(std::string_view text) {
    CountedString<disconnect_capacity> sequence;
    assign(sequence, text);
    bool failed = true;
    run_sequence(sequence, failed);
    let_last_byte_leave();
    return failed;
  }

  // The sequence returns once its last byte is handed to the transmitter;
  // the remote has it when its frame has ended. Notes when the sequence
  // ended, then lets the line run on for that frame.
  void let_last_byte_leave() {
    finished_ns = pc::test::now_ns();
    pc::test::advance_ns(2 * frame_ns);
  }

  // Virtual time from the start of the test to the end of the last
  // sequence run, in ms.
  double elapsed_ms() const { return static_cast<double>(finished_ns - start_ns) / ns_per_ms; }
  // Virtual time since the test started, in ms.
  double now_ms() const { return static_cast<double>(pc::test::now_ns() - start_ns) / ns_per_ms; }
  // Time of the frame end of the k-th byte the remote received, since the start, in ms.
  double received_ms(std::size_t k) const {
    return static_cast<double>(remote->received().at(k).time_ns - start_ns) / ns_per_ms;
  }
  std::string sent() const { return remote->received_text(); }
  std::string out() const { return pc::test::stdout_text(); }
  std::int64_t at_ms(std::int64_t ms) const { return start_ns + ms * ns_per_ms; }

  pc::test::SimulatedRemote* remote = nullptr;
  ReceiveBuffer buffer{};
  ConfigBlock saved_block{};
  std::int64_t start_ns = 0;
  std::int64_t finished_ns = 0;
  std::size_t changes_at_start = 0;  // DTR and RTS raised by open_port
};

}  // namespace sequence_test
