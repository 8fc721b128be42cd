// Register-level behaviour of the 8250 model through the I/O ports, on the
// virtual clock and a simulated line.
#include "platform/machine/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lines/frame.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/testing/test_support.h"

namespace pc {
namespace {

using test::ns_per_ms;

constexpr std::uint16_t base = com1_base;
constexpr std::uint16_t ier = base + reg_ier;
constexpr std::uint16_t iir = base + reg_iir;
constexpr std::uint16_t lcr = base + reg_lcr;
constexpr std::uint16_t mcr = base + reg_mcr;
constexpr std::uint16_t lsr = base + reg_lsr;
constexpr std::uint16_t msr = base + reg_msr;

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    remote = &test::simulated_line(1);
  }
  // 9600 bit/s, 8 data bits, no parity, 1 stop bit.
  void set_9600_8n1() {
    out_byte(lcr, lcr_dlab);
    out_byte(base + reg_data, 12);
    out_byte(base + reg_ier, 0);
    out_byte(lcr, 0x03);
  }
  test::SimulatedRemote* remote = nullptr;
};

TEST_F(UartTest, RegistersAfterResetAndTheValuesRovatelReliesOn) {
  EXPECT_EQ(in_byte(ier), 0x00);
  EXPECT_EQ(in_byte(iir), 0x01);
  EXPECT_EQ(in_byte(lcr), 0x00);
  EXPECT_EQ(in_byte(mcr), 0x03);  // DTR and RTS as the device shows them
  EXPECT_EQ(in_byte(lsr), 0x60);
  out_byte(mcr, 0x0B);
  out_byte(ier, 0x0D);
  EXPECT_EQ(in_byte(mcr), 0x0B);
  EXPECT_EQ(in_byte(ier), 0x0D);
  EXPECT_EQ(in_byte(lsr), 0x60);
  out_byte(ier, 0xFF);  // the upper nibble does not exist
  EXPECT_EQ(in_byte(ier), 0x0F);
}

TEST_F(UartTest, DivisorLatchSharesDataAndIerAddresses) {
  out_byte(ier, 0x05);
  out_byte(lcr, 0x83);
  out_byte(base, 0x17);
  out_byte(base + 1, 0x04);
  EXPECT_EQ(in_byte(base), 0x17);
  EXPECT_EQ(in_byte(base + 1), 0x04);
  out_byte(lcr, 0x1B);
  EXPECT_EQ(in_byte(ier), 0x05);
  LineSettings s = remote->settings();
  EXPECT_EQ(s.divisor, 0x417);
  EXPECT_EQ(s.rate_bps, 110u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'E');
  EXPECT_EQ(s.stop_bits, 1);
}

TEST_F(UartTest, ThreAtOnceTemtAfterExactlyOneFrame) {
  set_9600_8n1();
  const std::int64_t frame = frame_ns(remote->settings());
  EXPECT_EQ(frame, 1'041'666);
  const std::int64_t start = test::now_ns();
  out_byte(base, 'A');
  EXPECT_EQ(in_byte(lsr), 0x20);  // THRE back, shift register busy
  test::advance_ns(frame - 1);
  // A second read here would rest until the frame ends; look without reading.
  EXPECT_EQ(machine::uart(1).peek(reg_lsr), 0x20);
  test::advance_ns(1);
  EXPECT_EQ(machine::uart(1).peek(reg_lsr), 0x60);
  ASSERT_EQ(remote->received().size(), 1u);
  EXPECT_EQ(remote->received()[0].value, 'A');
  EXPECT_EQ(remote->received()[0].time_ns, start + frame);
}

TEST_F(UartTest, PollingLsrRestsUntilTheFrameEnds) {
  set_9600_8n1();
  const std::int64_t start = test::now_ns();
  out_byte(base, 'x');
  int reads = 0;
  while ((in_byte(lsr) & 0x60) != 0x60) ++reads;
  EXPECT_LE(reads, 3);
  EXPECT_EQ(test::now_ns(), start + frame_ns(remote->settings()));
}

TEST_F(UartTest, BytesLeaveOneFrameApartWhenWrittenAsFastAsAllowed) {
  set_9600_8n1();
  const std::int64_t frame = frame_ns(remote->settings());
  for (char c : std::string("abc")) {
    while ((in_byte(lsr) & 0x60) != 0x60) {
    }
    out_byte(base, static_cast<std::uint8_t>(c));
  }
  while ((in_byte(lsr) & 0x60) != 0x60) {
  }
  ASSERT_EQ(remote->received_text(), "abc");
  EXPECT_EQ(remote->received()[1].time_ns - remote->received()[0].time_ns, frame);
  EXPECT_EQ(remote->received()[2].time_ns - remote->received()[1].time_ns, frame);
}

TEST_F(UartTest, InterruptIdentificationPrioritiesAndWhatClearsEachSource) {
  set_9600_8n1();
  out_byte(ier, 0x0F);
  remote->modem_at(test::now_ns() + ns_per_ms, ModemInputs{false, true, false, true});
  remote->send_with_errors_at(test::now_ns() + ns_per_ms, 'p', lsr_parity_error);
  test::advance_ns(5 * ns_per_ms);
  EXPECT_EQ(in_byte(iir), 0x06);  // line status first
  EXPECT_EQ(in_byte(lsr) & (lsr_parity_error | lsr_data_ready), 0x05);
  EXPECT_EQ(in_byte(iir), 0x04);  // then the data
  EXPECT_EQ(in_byte(base), 'p');
  EXPECT_EQ(in_byte(iir), 0x02);  // transmitter empty (enabled while empty)
  EXPECT_EQ(in_byte(iir), 0x00);  // the IIR read cleared it: modem status
  EXPECT_EQ(in_byte(msr), msr_delta_cts | msr_dsr | msr_dcd);
  EXPECT_EQ(in_byte(msr), msr_dsr | msr_dcd);  // deltas cleared by the read
  EXPECT_EQ(in_byte(iir), 0x01);
}

TEST_F(UartTest, ModemDeltasFollowEachLineAndRiOnlyOnItsTrailingEdge) {
  struct Step {
    ModemInputs inputs;
    std::uint8_t msr;
  };
  const Step steps[] = {
      {{true, true, true, true}, msr_cts | msr_dsr | msr_ri | msr_dcd},  // RI rising: no delta
      {{true, true, false, true}, msr_trailing_ri | msr_cts | msr_dsr | msr_dcd},
      {{true, false, false, true}, msr_delta_dsr | msr_cts | msr_dcd},
      {{true, false, false, false}, msr_delta_dcd | msr_cts},
      {{false, true, false, false}, msr_delta_cts | msr_delta_dsr | msr_dsr},
  };
  std::int64_t t = test::now_ns();
  for (const Step& step : steps) {
    t += ns_per_ms;
    remote->modem_at(t, step.inputs);
    test::advance_ns(ns_per_ms);
    EXPECT_EQ(in_byte(msr), step.msr);
  }
}

TEST_F(UartTest, ThrWriteClearsTheTransmitterSourceAndFrameEndRaisesIt) {
  set_9600_8n1();
  out_byte(ier, ier_transmitter_empty);
  EXPECT_EQ(in_byte(iir), 0x02);
  EXPECT_EQ(in_byte(iir), 0x01);
  out_byte(base, 'a');  // moves on to the shift register at once: THR empty again
  EXPECT_EQ(in_byte(iir), 0x02);
  out_byte(base, 'b');  // waits in THR behind 'a'
  EXPECT_EQ(in_byte(lsr), 0x00);
  EXPECT_EQ(in_byte(iir), 0x01);
  test::advance_ns(frame_ns(remote->settings()));
  EXPECT_EQ(in_byte(lsr), 0x20);
  EXPECT_EQ(in_byte(iir), 0x02);
}

TEST_F(UartTest, Out2GatesTheIrqOutput) {
  set_9600_8n1();
  out_byte(ier, ier_received_data);
  remote->send_at(test::now_ns(), "z");
  test::advance_ns(2 * ns_per_ms);
  EXPECT_EQ(in_byte(iir), 0x04);
  out_byte(0x20, 0x0A);  // read IRR
  EXPECT_EQ(in_byte(0x20) & 0x10, 0);
  out_byte(mcr, mcr_out2);
  EXPECT_EQ(in_byte(0x20) & 0x10, 0x10);
  out_byte(mcr, 0);
  EXPECT_EQ(in_byte(0x20) & 0x10, 0);
}

// Bytes the line handed over in a burst (all there long before anyone
// looks) wait in the line, not in RBR: each is taken a frame after the
// previous one, none with an overrun, and polling LSR rests until the next.
TEST_F(UartTest, ReceivedBytesWaitInTheLineWithoutOverrun) {
  set_9600_8n1();
  const std::int64_t frame = frame_ns(remote->settings());
  remote->send_at(test::now_ns(), "hello", 1);  // all there 4 ns after the first
  std::string got;
  std::vector<std::int64_t> times;
  const std::int64_t give_up_ns = test::now_ns() + 10 * frame;
  while (got.size() < 5 && test::now_ns() < give_up_ns) {
    std::uint8_t status = in_byte(lsr);
    EXPECT_EQ(status & lsr_overrun, 0);
    if ((status & lsr_data_ready) == 0) continue;
    times.push_back(test::now_ns());
    got += static_cast<char>(in_byte(base));
  }
  ASSERT_EQ(got, "hello");
  for (std::size_t k = 1; k < times.size(); ++k) {
    EXPECT_EQ(times[k] - times[k - 1], frame) << "byte " << k;
  }
}

TEST_F(UartTest, ModemControlAndBreakReachTheLine) {
  remote->show_outputs_before_the_run(false, false);
  out_byte(mcr, 0x0B);
  test::advance_ns(ns_per_ms);
  out_byte(lcr, 0x43);
  test::advance_ns(ns_per_ms);
  out_byte(lcr, 0x03);
  out_byte(mcr, 0x0A);
  EXPECT_FALSE(remote->dtr());
  EXPECT_TRUE(remote->rts());
  EXPECT_FALSE(remote->in_break());
  const auto& changes = remote->signal_changes();
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].signal, 'D');
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[1].signal, 'R');
  EXPECT_EQ(changes[2].signal, 'B');
  EXPECT_TRUE(changes[2].on);
  EXPECT_EQ(changes[3].signal, 'B');
  EXPECT_FALSE(changes[3].on);
  EXPECT_EQ(changes[3].time_ns - changes[2].time_ns, ns_per_ms);
  EXPECT_EQ(changes[4].signal, 'D');
  EXPECT_FALSE(changes[4].on);
}

// Only the frame's data bits leave and arrive: with 7 data bits C1 E9 F3
// leave as 41 69 73, and bytes that come with bit 7 set (a pty, the
// simulated line) read without it; with 5 data bits only the low five.
TEST_F(UartTest, OnlyTheFramesDataBitsLeaveAndArrive) {
  struct Case {
    std::uint8_t lcr;
    std::string sent;
    std::string on_the_line;
  };
  const Case cases[] = {
      {0x03, "\xC1\xE9\xF3", "\xC1\xE9\xF3"},  // 8N1
      {0x02, "\xC1\xE9\xF3", "\x41\x69\x73"},  // 7N1
      {0x1A, "\xC1\xE9\xF3", "\x41\x69\x73"},  // 7E1
      {0x00, "\xC1\xE9\xFF", "\x01\x09\x1F"},  // 5N1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LCR " << int{c.lcr});
    out_byte(lcr, c.lcr);
    const std::size_t first = remote->received().size();
    for (char byte : c.sent) {
      while ((in_byte(lsr) & 0x60) != 0x60) {
      }
      out_byte(base, static_cast<std::uint8_t>(byte));
    }
    while ((in_byte(lsr) & 0x60) != 0x60) {
    }
    std::string line;
    for (std::size_t k = first; k < remote->received().size(); ++k) {
      line.push_back(static_cast<char>(remote->received()[k].value));
    }
    EXPECT_EQ(line, c.on_the_line);
    remote->send_at(test::now_ns(), c.sent);
    std::string got;
    const std::int64_t give_up_ns = test::now_ns() + 10 * frame_ns(remote->settings());
    while (got.size() < c.sent.size() && test::now_ns() < give_up_ns) {
      if ((in_byte(lsr) & lsr_data_ready) != 0) got.push_back(static_cast<char>(in_byte(base)));
    }
    EXPECT_EQ(got, c.on_the_line);
  }
}

TEST_F(UartTest, LoopbackReturnsTheByteAndMirrorsModemLines) {
  set_9600_8n1();
  out_byte(mcr, mcr_loopback | mcr_dtr);
  EXPECT_EQ(in_byte(msr) & (msr_dsr | msr_cts), msr_dsr);
  out_byte(base, 'L');
  while ((in_byte(lsr) & lsr_data_ready) == 0) {
  }
  EXPECT_EQ(in_byte(base), 'L');
  EXPECT_TRUE(remote->received().empty());
}

// A line that records every call that changes it, as text ("C 9600 8N1",
// "D1", "R0", "B1"), and takes each byte at once.
class RecordingLine final : public LineBackend {
 public:
  void configure(const LineSettings& s) override {
    calls.push_back("C " + std::to_string(s.rate_bps) + " " + std::to_string(s.data_bits) +
                    s.parity + std::to_string(s.stop_bits));
  }
  void set_dtr(bool on) override { calls.push_back(on ? "D1" : "D0"); }
  void set_rts(bool on) override { calls.push_back(on ? "R1" : "R0"); }
  void set_break(bool on) override { calls.push_back(on ? "B1" : "B0"); }
  void transmit(std::uint8_t) override {}
  bool output_drained() override { return true; }
  bool receive(ReceivedByte&) override { return false; }
  ModemInputs modem_inputs() override { return {}; }
  ModemOutputs modem_outputs_found() override { return found; }
  int wait_fd() override { return -1; }
  const LineFailure& failure() const override { return no_failure; }
  void detach() override {}

  std::vector<std::string> calls;
  ModemOutputs found{false, false};  // DTR and RTS as the line shows them at attach
  LineFailure no_failure;
};

class UartOnRecordingLine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    uart.reset(&pic, irq_com1);
    uart.attach(&line, ignore_line_event);
  }
  Pic pic;
  Uart uart;
  RecordingLine line;
};

// Taking a port over must not reset a board or hang up a modem: the line
// keeps its rate, DTR, RTS and break until a register write changes them,
// and then only what that write changed reaches it.
TEST_F(UartOnRecordingLine, OnlyWhatRegisterWritesChangeReachesTheLine) {
  struct Step {
    std::uint8_t offset;
    std::uint8_t value;
    std::vector<std::string> calls;  // what this write pushes to the line
  };
  const std::vector<Step> steps = {
      {reg_lcr, 0x83, {}},  // DLAB set: nothing yet
      {reg_data, 12, {}},
      {reg_ier, 0, {}},
      {reg_lcr, 0x03, {"C 9600 8N1"}},  // DLAB clear: the whole divisor at once
      {reg_lcr, 0x03, {}},              // the same again: nothing
      {reg_lcr, 0x1B, {"C 9600 8E1"}},
      {reg_mcr, 0x01, {"D1"}},  // DTR alone: RTS stays as the line has it
      {reg_mcr, 0x0B, {"R1"}},
      {reg_mcr, 0x0B, {}},
      {reg_lcr, 0x5B, {"B1"}},  // break alone, the frame unchanged
      {reg_lcr, 0x1B, {"B0"}},
      {reg_mcr, 0x1B, {"D0", "R0"}},  // loopback forces the outputs inactive
      {reg_mcr, 0x0A, {"R1"}},        // back out of loopback with RTS only
      {reg_lcr, 0x80, {}},            // the same divisor written again with DLAB
      {reg_data, 12, {}},
      {reg_lcr, 0x1B, {}},  // reaches the line unchanged: nothing to push
  };
  EXPECT_TRUE(line.calls.empty()) << "pushed at attach: " << line.calls.front();
  for (const Step& step : steps) {
    line.calls.clear();
    uart.write(step.offset, step.value);
    EXPECT_EQ(line.calls, step.calls)
        << "offset " << int{step.offset} << " value " << int{step.value};
  }
}

// MCR's DTR and RTS start as the line shows them, so that open_port's 0Bh
// pushes only what was off, and close_port's write of the MCR it found
// pushes nothing whatever the line showed: a board is not reset and a
// modem not hung up at the end of a run.
TEST_F(UartOnRecordingLine, ModemControlStartsAsTheLineShowsIt) {
  struct Case {
    ModemOutputs found;
    std::uint8_t mcr_found;
    std::vector<std::string> at_open;  // what writing 0Bh pushes
  };
  const Case cases[] = {
      {{true, true}, 0x03, {}},
      {{true, false}, 0x01, {"R1"}},
      {{false, true}, 0x02, {"D1"}},
      {{false, false}, 0x00, {"D1", "R1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MCR found " << int{c.mcr_found});
    line.found = c.found;
    uart.reset(&pic, irq_com1);
    uart.attach(&line, ignore_line_event);
    EXPECT_EQ(uart.peek(reg_mcr), c.mcr_found);
    line.calls.clear();
    uart.write(reg_mcr, 0x0B);
    EXPECT_EQ(line.calls, c.at_open);
    uart.write(reg_mcr, 0x0A);  // a DTR drop of the sequence still reaches the line
    uart.write(reg_mcr, 0x0B);
    line.calls.clear();
    uart.write(reg_mcr, c.mcr_found);
    std::vector<std::string> at_close;
    if (!c.found.dtr) at_close.push_back("D0");
    if (!c.found.rts) at_close.push_back("R0");
    EXPECT_EQ(line.calls, at_close);
  }
}

// Frames follow the line's own timeline: a byte written up to one frame
// after the previous frame ended starts where that frame ended, so the time
// taken to notice TEMT and write is not added to every byte; a later byte
// starts at its write. THRE is back at once either way and the byte reaches
// the line at the write.
TEST_F(UartOnRecordingLine, BackToBackFramesStartWhereThePreviousEnded) {
  uart.write(reg_lcr, 0x03);  // 9600 8N1
  const std::int64_t frame = frame_ns(uart.settings());
  struct Case {
    std::int64_t write_after_end_ns;
    std::int64_t start_after_end_ns;
  };
  const Case cases[] = {
      {0, 0}, {frame / 10, 0}, {frame, 0}, {frame + 1, frame + 1}, {5 * frame, 5 * frame},
  };
  uart.write(reg_data, 'a');
  for (const Case& c : cases) {
    std::int64_t end = uart.transmitter_event_ns();
    clock::set_virtual_ns(end + c.write_after_end_ns);
    uart.poll(clock::now_ns());
    ASSERT_EQ(uart.peek(reg_lsr), 0x60);
    uart.write(reg_data, 'b');
    EXPECT_EQ(uart.peek(reg_lsr), 0x20) << c.write_after_end_ns;
    EXPECT_EQ(uart.transmitter_event_ns(), end + c.start_after_end_ns + frame)
        << c.write_after_end_ns;
  }
  // A byte waiting in THR behind the shifting one follows it back to back,
  // however late the frame's end is noticed.
  std::int64_t end = uart.transmitter_event_ns();
  uart.write(reg_data, 'c');
  clock::set_virtual_ns(end + frame / 2);
  uart.poll(clock::now_ns());
  EXPECT_EQ(uart.peek(reg_lsr), 0x20);
  EXPECT_EQ(uart.transmitter_event_ns(), end + frame);
}

}  // namespace
}  // namespace pc
