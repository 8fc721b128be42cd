// Reading the modem inputs on drivers a pty cannot play. On a USB adapter
// each TIOCMGET is a round trip on the bus: where the driver counts
// modem-line changes, a change is learnt from its counters and read after
// one moved; without counters the lines are read a few times a second; a
// UART driven through its registers is read at the fast period.
#include "platform/lines/tty_modem_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <vector>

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

}  // namespace
