// The modem lines on drivers a pty cannot play. On a USB adapter
// each TIOCMGET is a round trip on the bus: where the driver counts
// modem-line changes, a change is learnt from its counters and read after
// one moved; without counters the lines are read a few times a second; a
// UART driven through its registers is read at the fast period. DTR and
// RTS reach the driver only where a run changes them.
#include "platform/lines/tty/tty_modem_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/testing/recording_tty.h"

namespace {

using pc::test::ScriptedTtyLine;

constexpr std::int64_t ms = 1'000'000;

struct ReadingCase {
  const char* name;
  bool keeps_counters;
  int uart_type;  // what TIOCGSERIAL names, PORT_UNKNOWN for a USB adapter
  int max_reads_in_a_quiet_second;
  int min_reads_in_a_quiet_second;
  std::int64_t seen_within_ns;  // a CTS drop reaches the inputs this soon
};

// The backend is asked once a millisecond, as a transfer's loop asks.
int reads_while_quiet(ScriptedTtyLine& s, std::int64_t duration_ns) {
  int before = s.tty.count("get_modem_bits");
  for (std::int64_t t = 0; t < duration_ns; t += ms) {
    s.tty.clock_ns += ms;
    EXPECT_TRUE(s.line->modem_inputs().cts);
  }
  return s.tty.count("get_modem_bits") - before;
}

std::int64_t time_to_see_cts_drop(ScriptedTtyLine& s) {
  s.tty.modem_bits &= ~TIOCM_CTS;
  s.tty.counters.cts++;  // a driver that keeps counters counts the change
  std::int64_t waited = 0;
  while (s.line->modem_inputs().cts && waited < 1000 * ms) {
    s.tty.clock_ns += ms;
    waited += ms;
  }
  return waited;
}

TEST(ModemInputs, AreReadFromTheDriverOnlyAsOftenAsItsKindNeeds) {
  const std::vector<ReadingCase> cases = {
      {"USB adapter with counters", true, PORT_UNKNOWN, 4, 0, 3 * ms},
      {"driver without counters", false, PORT_UNKNOWN, 5, 3, 260 * ms},
      {"UART through its registers", true, PORT_16550A, 1000, 200, 3 * ms},
  };
  for (const ReadingCase& c : cases) {
    ScriptedTtyLine s;
    s.tty.keeps_counters = c.keeps_counters;
    s.tty.serial.type = c.uart_type;
    ASSERT_EQ(s.attach(), "") << c.name;
    int reads = reads_while_quiet(s, 1000 * ms);
    EXPECT_LE(reads, c.max_reads_in_a_quiet_second) << c.name;
    EXPECT_GE(reads, c.min_reads_in_a_quiet_second) << c.name;
    EXPECT_LE(time_to_see_cts_drop(s), c.seen_within_ns) << c.name;
    pc::ModemInputs inputs = s.line->modem_inputs();
    EXPECT_FALSE(inputs.cts) << c.name;
    EXPECT_TRUE(inputs.dsr && inputs.dcd && !inputs.ri) << c.name;
  }
}

TEST(ModemInputs, ARiseOfCtsIsReadAfterTheCounterMoved) {
  ScriptedTtyLine s;
  s.tty.modem_bits &= ~TIOCM_CTS;
  ASSERT_EQ(s.attach(), "");
  EXPECT_FALSE(s.line->modem_inputs().cts);
  s.tty.clock_ns += 10 * ms;
  int reads = s.tty.count("get_modem_bits");
  EXPECT_FALSE(s.line->modem_inputs().cts);
  EXPECT_EQ(s.tty.count("get_modem_bits"), reads);  // no counter moved: no read

  s.tty.modem_bits |= TIOCM_CTS;
  s.tty.counters.cts++;
  s.tty.clock_ns += 2 * ms;
  EXPECT_TRUE(s.line->modem_inputs().cts);
  EXPECT_EQ(s.tty.count("get_modem_bits"), reads + 1);
  EXPECT_LT(s.tty.last("get_counters"), s.tty.last("get_modem_bits"));
}

std::vector<std::string> modem_settings(const ScriptedTtyLine& s) {
  std::vector<std::string> found;
  for (const std::string& call : s.tty.calls) {
    if (call.rfind("set_modem_bit", 0) == 0) found.push_back(call);
  }
  return found;
}

// On a driver with modem lines, the UART model over the tty backend: a run
// that writes MCR 0Bh at open and gives back the MCR it found sends the
// driver no modem-control request where DTR and RTS were on; a "t" still
// drops DTR for its time; a run that ends with DTR still dropped (a lost
// device, SIGQUIT: close_port never ran) has DTR put back at detach, and
// only DTR.
TEST(ModemOutputs, OnlyWhatTheRunChangesReachesTheDriver) {
  struct Case {
    const char* name;
    int found_bits;
    std::vector<std::uint8_t> mcr_writes;  // after attach; 0xFF writes the MCR found
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"plain run", TIOCM_DTR | TIOCM_RTS, {0x0B, 0xFF}, {}},
      {"a t",
       TIOCM_DTR | TIOCM_RTS,
       {0x0B, 0x0A, 0x0B, 0xFF},
       {"set_modem_bit DTR off", "set_modem_bit DTR on"}},
      {"ended inside the t",
       TIOCM_DTR | TIOCM_RTS,
       {0x0B, 0x0A},
       {"set_modem_bit DTR off", "set_modem_bit DTR on"}},
      {"RTS found off", TIOCM_DTR, {0x0B, 0xFF}, {"set_modem_bit RTS on", "set_modem_bit RTS off"}},
  };
  for (const Case& c : cases) {
    ScriptedTtyLine s;
    s.tty.modem_bits = c.found_bits | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    ASSERT_EQ(s.attach(), "") << c.name;
    pc::Pic pic;
    pc::Uart uart;
    uart.reset(&pic, pc::irq_com1);
    uart.attach(s.line.get(), pc::ignore_line_event);
    const std::uint8_t mcr_found = uart.peek(pc::reg_mcr);
    for (std::uint8_t value : c.mcr_writes) {
      uart.write(pc::reg_mcr, value == 0xFF ? mcr_found : value);
    }
    uart.detach();
    s.line->detach();
    EXPECT_EQ(modem_settings(s), c.requests) << c.name;
    EXPECT_EQ(s.tty.modem_bits & (TIOCM_DTR | TIOCM_RTS), c.found_bits) << c.name;
  }
}

// A device that refuses a break (a USB CDC-ACM device without one): the
// line fails with the refusal named; a device without modem lines (a pty)
// takes the break as a no-op.
TEST(Break, ARefusalIsAFailureThatNamesTheBreak) {
  struct Case {
    const char* name;
    bool has_modem_lines;
    int break_error;
    std::string reason;  // "" when the line goes on
  };
  const std::vector<Case> cases = {
      {"refused", true, EOPNOTSUPP, "the device refused a break: Operation not supported"},
      {"no modem lines", false, 0, ""},
      {"sent", true, 0, ""},
  };
  for (const Case& c : cases) {
    ScriptedTtyLine s;
    s.tty.has_modem_lines = c.has_modem_lines;
    s.tty.break_error = c.break_error;
    ASSERT_EQ(s.attach(), "") << c.name;
    s.line->set_break(true);
    s.line->set_break(false);
    EXPECT_EQ(s.line->failure().failed, !c.reason.empty()) << c.name;
    EXPECT_EQ(s.line->failure().reason, c.reason) << c.name;
  }
}

}  // namespace
