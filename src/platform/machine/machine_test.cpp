// The PC around the UARTs: the 8259, interrupt delivery at platform-call
// boundaries, signals and int 23h, device attach and loss, and the BIOS and
// DOS register services, all on the virtual clock.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/lines/frame.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/pc.h"
#include "platform/program.h"
#include "platform/testing/test_support.h"

namespace pc {
namespace {

using test::ns_per_ms;
using test::ns_per_s;

TEST(Pic, PriorityInServiceAndEoi) {
  Pic pic;
  pic.reset();
  EXPECT_EQ(pic.read(pic_mask_port), 0xFF);
  pic.set_line(irq_com1, true);
  EXPECT_EQ(pic.pending_request(), -1);  // masked
  pic.write(pic_mask_port, 0xE7);        // IRQ 3 and 4 open
  pic.set_line(irq_com2, true);
  EXPECT_EQ(pic.pending_request(), irq_com2);  // lower IRQ first
  pic.acknowledge(irq_com2);
  EXPECT_EQ(pic.pending_request(), -1);  // IRQ 3 in service blocks the lower priority
  pic.write(pic_command_port, 0x0B);     // OCW3: read ISR
  EXPECT_EQ(pic.read(pic_command_port), 0x08);
  pic.write(pic_command_port, pic_eoi);
  EXPECT_EQ(pic.read(pic_command_port), 0x00);
  EXPECT_EQ(pic.pending_request(), irq_com2);  // its line is still raised
  pic.set_line(irq_com2, false);
  EXPECT_EQ(pic.pending_request(), irq_com1);
  pic.write(pic_command_port, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(pic.read(pic_command_port), 0x10);
}

// A receive handler as ROVATEL's: one source per entry, then EOI.
std::string handled;
int entries = 0;
// Starts true, so a false value afterwards proves that the handler ran and found the flag clear.
bool flag_inside = true;
bool send_eoi = true;

void serve_one_source() {
  ++entries;
  flag_inside = machine::interrupt_flag();
  std::uint8_t iir = in_byte(com1_base + reg_iir);
  if (iir == iir_received_data) {
    handled += static_cast<char>(in_byte(com1_base + reg_data));
  } else {
    handled += '[';
    handled += static_cast<char>('0' + (in_byte(com1_base + reg_lsr) & lsr_errors) / 2);
    in_byte(com1_base + reg_msr);
    handled += ']';
  }
  if (send_eoi) out_byte(pic_command_port, pic_eoi);
}

// The order matters: the reset forgets lines and vectors, the simulated line must exist before the
// first port write attaches COM1, and LCR is written before IER because its top bit (DLAB) chooses
// what offset 1 reaches.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    remote = &test::simulated_line(1);
    handled.clear();
    entries = 0;
    flag_inside = true;
    send_eoi = true;
    set_vector(vector_irq4, serve_one_source);
    out_byte(com1_base + reg_lcr, 0x03);
    // DTR, RTS and OUT2; on the PC, OUT2 lets the UART's interrupt through to the PIC.
    out_byte(com1_base + reg_mcr, 0x0B);
    // Received data, line status and modem status, but not transmitter empty, which the handler
    // has no branch for.
    out_byte(com1_base + reg_ier, 0x0D);
  }
  test::SimulatedRemote* remote = nullptr;
};

TEST_F(Delivery, FlagAndMaskHoldTheInterruptBack) {
  out_byte(pic_mask_port, 0xEF);
  remote->send_at(test::now_ns(), "a");
  test::advance_ns(5 * ns_per_ms);
  EXPECT_EQ(entries, 0);  // flag clear after reset
  // Masked again before the flag is set, so the flag and the mask are each tested as the only
  // thing holding the byte back.
  out_byte(pic_mask_port, 0xFF);
  enable_interrupts();
  EXPECT_EQ(entries, 0);  // masked
  // The boundary that closes out_byte() comes after the new mask is in place, so the byte is
  // handled before the call returns.
  out_byte(pic_mask_port, 0xEF);
  EXPECT_EQ(handled, "a");
  EXPECT_FALSE(flag_inside);
  EXPECT_TRUE(machine::interrupt_flag());
}

TEST_F(Delivery, EnableInterruptsDeliversPendingAtOnce) {
  out_byte(pic_mask_port, 0xEF);
  remote->send_at(test::now_ns(), "q");
  test::advance_ns(5 * ns_per_ms);
  enable_interrupts();
  EXPECT_EQ(handled, "q");
}

TEST_F(Delivery, NoSecondInterruptOfALevelBeforeItsEoi) {
  send_eoi = false;
  out_byte(pic_mask_port, 0xEF);
  enable_interrupts();
  remote->send_at(test::now_ns(), "xy");
  test::advance_ns(10 * ns_per_ms);
  EXPECT_EQ(handled, "x");
  out_byte(pic_command_port, pic_eoi);
  EXPECT_EQ(handled, "xy");
}

TEST_F(Delivery, EverySourceIsServedWhenTheHandlerTakesOnePerEntry) {
  out_byte(pic_mask_port, 0xEF);
  enable_interrupts();
  remote->send_with_errors_at(test::now_ns(), 'e', lsr_framing_error);
  remote->send_at(test::now_ns() + 2 * ns_per_ms, "ok");
  test::advance_ns(10 * ns_per_ms);
  EXPECT_EQ(handled, "[4]eok");
  EXPECT_EQ(entries, 4);
}

int breaks_seen = 0;
// Returns instead of ending the process, so the run goes on after the break.
void count_break() {
  ++breaks_seen;
}

TEST(Signals, SignalDuringAWaitRunsInt23AtTheNextPlatformCall) {
  test::reset_machine();
  breaks_seen = 0;
  set_vector(vector_ctrl_break, count_break);
  const std::int64_t at = test::now_ns() + 300 * ns_per_ms;
  test::signal_at(at, SIGINT);
  while (breaks_seen == 0) rest();
  // A rest is cut short at the next scheduled event, so the clock stops exactly on the signal's
  // time rather than at the end of a quantum.
  EXPECT_EQ(test::now_ns(), at);
  EXPECT_EQ(breaks_seen, 1);
  rest();
  EXPECT_EQ(breaks_seen, 1);
}

TEST(Signals, DefaultHandlerGivesTheDeviceBackAndEndsBySignal) {
  test::reset_machine();
  test::SimulatedRemote& remote = test::simulated_line(1);
  // This write attaches COM1; an untouched line would have nothing to give back.
  out_byte(com1_base + reg_mcr, 0x0B);
  test::raise_signal(SIGTERM);
  try {
    in_byte(com1_base + reg_lsr);
    FAIL() << "the process did not end";
  } catch (const test::ProcessEnded& ended) {
    EXPECT_EQ(ended.signal, SIGTERM);
  }
  EXPECT_TRUE(remote.detached());
}

TEST(Attach, TouchingAPortWithoutADeviceEndsWithStatus7) {
  test::reset_machine();
  EXPECT_EQ(in_byte(pic_mask_port), 0xFF);  // the PIC needs no device
  try {
    in_byte(com2_base + reg_lsr);
    FAIL() << "the process did not end";
  } catch (const test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, status_device_unusable);
  }
  EXPECT_EQ(test::stderr_text(), "rovatel: COM2 (simulated line): no simulated line attached\n");
}

TEST(Attach, LostDeviceEndsTheRunAtTheNextPlatformCall) {
  test::reset_machine();
  test::SimulatedRemote& remote = test::simulated_line(1);
  test::SimulatedRemote& other = test::simulated_line(2);
  // Touches COM2 so that it is attached too: the loss of COM1 must give back both lines.
  in_byte(com2_base + reg_lsr);
  const std::int64_t lost = test::now_ns() + 2 * ns_per_s;
  remote.lose_device_at(lost);
  try {
    // A repeated MSR read with nothing changed rests first, and that is what moves the virtual
    // clock on to the loss.
    for (;;) in_byte(com1_base + reg_msr);
  } catch (const test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, status_device_unusable);
  }
  EXPECT_EQ(test::now_ns(), lost);
  EXPECT_EQ(test::stderr_text(), "rovatel: COM1 (simulated line): Input/output error\n");
  EXPECT_TRUE(remote.detached());
  EXPECT_TRUE(other.detached());
}

// BX and CX carry marker values, so a caller can check that the service leaves them alone. DX
// counts ports from 0: 1 is COM2.
RegisterWords serial_call(std::uint16_t ax, std::uint16_t dx) {
  RegisterWords words{ax, 0x1234, 0x5678, dx};
  software_interrupt(0x14, words);
  return words;
}

TEST(Bios, SerialInitialiseParameterBytes) {
  struct Case {
    std::uint8_t al;
    std::uint32_t rate_bps;
    char parity;
    int data_bits;
    int stop_bits;
  };
  // From the top: three bits of rate, two of parity, one of stop bits, two of data length. 0xFA is
  // 111 11 0 10: 9600, even, one stop bit, 7 data bits.
  const Case cases[] = {
      {0xE3, 9600, 'N', 8, 1}, {0xFA, 9600, 'E', 7, 1}, {0x87, 1200, 'N', 8, 2},
      {0x4E, 300, 'O', 7, 2},  {0x03, 110, 'N', 8, 1},  {0x33, 150, 'N', 8, 1},
      {0x73, 600, 'N', 8, 1},  {0xB3, 2400, 'N', 8, 1}, {0xD3, 4800, 'N', 8, 1},
      {0xF3, 9600, 'N', 8, 1},  // parity code 10 is none, as on the PC
  };
  for (const Case& c : cases) {
    test::reset_machine();
    test::SimulatedRemote& remote = test::simulated_line(2);
    RegisterWords out = serial_call(c.al, 1);
    LineSettings s = remote.settings();
    SCOPED_TRACE(c.al);
    EXPECT_EQ(s.rate_bps, c.rate_bps);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.data_bits, c.data_bits);
    EXPECT_EQ(s.stop_bits, c.stop_bits);
    EXPECT_EQ(out.ax, 0x60B0);  // LSR idle; CTS, DSR, DCD on
    EXPECT_EQ(out.bx, 0x1234);
    EXPECT_EQ(out.cx, 0x5678);
    // The low five bits go to LCR as they are (0xFA gives 0x1A), with DLAB clear again after the
    // divisor was set.
    EXPECT_EQ(in_byte(com2_base + reg_lcr), c.al & 0x1F);
  }
}

TEST(Bios, SerialReceiveTakesAByteOrTimesOut) {
  test::reset_machine();
  test::SimulatedRemote& remote = test::simulated_line(1);
  serial_call(0x00E3, 0);
  remote.send_at(test::now_ns() + 10 * ns_per_ms, "K");
  RegisterWords got = serial_call(0x0200, 0);
  // AH is the line status, 0x60 for an idle transmitter plus 0x01 for data ready; AL is the byte.
  EXPECT_EQ(got.ax, 0x6100 | 'K');
  const std::int64_t before = test::now_ns();
  RegisterWords none = serial_call(0x0200, 0);
  // The timeout sets bit 7 on top of the idle 0x60.
  EXPECT_EQ(none.ax >> 8, 0xE0);
  EXPECT_EQ(test::now_ns() - before, 50 * ns_per_ms);
  RegisterWords other_port = serial_call(0x0200, 2);
  EXPECT_EQ(other_port.ax, 0x0200);  // no such port: words as they were
}

TEST(Bios, VideoModeAndTeletype) {
  test::reset_machine();
  // BH starts as 0x7F, so the page number 0 below must have been written by the service.
  RegisterWords mode{0x0F00, 0x7F00, 0, 0};
  software_interrupt(0x10, mode);
  // AH is 0x50, 80 columns; AL is video mode 3.
  EXPECT_EQ(mode.ax, 0x5003);
  EXPECT_EQ(mode.bx >> 8, 0);
  for (char c : std::string("Hi\r\n")) {
    RegisterWords tty{static_cast<std::uint16_t>(0x0E00 | c), 0, 0, 0};
    software_interrupt(0x10, tty);
  }
  EXPECT_EQ(test::console_text(), "Hi\r\n");
}

// The answer has the hour and minute in CX, the second and hundredth in DX, each pair as high and
// low byte.
RegisterWords dos_time() {
  RegisterWords words{0x2C00, 0, 0, 0};
  software_interrupt(0x21, words);
  return words;
}

TEST(Dos, TimeWrapsAtMidnightAndRepeatedReadingsMoveOn) {
  test::reset_machine();
  RegisterWords noon = dos_time();
  EXPECT_EQ(noon.cx, 0x0C00);
  EXPECT_EQ(noon.dx, 0x0000);
  // The same hundredth once more comes at once (a wait that starts where
  // the last one ended); a third time it waits for the next hundredth.
  EXPECT_EQ(dos_time().dx, 0x0000);
  EXPECT_EQ(dos_time().dx, 0x0001);
  test::set_time(23, 59, 59, 98);
  EXPECT_EQ(dos_time().dx, 0x3B62);
  EXPECT_EQ(dos_time().dx, 0x3B62);
  EXPECT_EQ(dos_time().dx, 0x3B63);
  EXPECT_EQ(dos_time().dx, 0x3B63);
  RegisterWords midnight = dos_time();
  EXPECT_EQ(midnight.cx, 0x0000);
  EXPECT_EQ(midnight.dx, 0x0000);
}

TEST(Dos, EndProcessAndEndOfKeyInput) {
  test::reset_machine();
  RegisterWords end{0x4C05, 0, 0, 0};
  try {
    software_interrupt(0x21, end);
    FAIL();
  } catch (const test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, 5);
    EXPECT_EQ(ended.signal, 0);
  }
  test::set_stdin("a\n");
  RegisterWords key{0x0800, 0, 0, 0};
  software_interrupt(0x21, key);
  // AL is 'a' and AH still holds function 08h, so the same words can be passed again.
  EXPECT_EQ(key.ax, 0x0861);
  software_interrupt(0x21, key);
  EXPECT_EQ(key.ax & 0xFF, 13);  // a lone LF is Enter
  try {
    software_interrupt(0x21, key);
    FAIL();
  } catch (const test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, 1);
  }
  EXPECT_EQ(test::stderr_text(), "rovatel: end of input\n");
}

TEST(Vectors, DefaultsAndReplacement) {
  test::reset_machine();
  EXPECT_NE(get_vector(vector_ctrl_break), nullptr);
  EXPECT_NE(get_vector(vector_irq4), nullptr);
  InterruptHandler old = get_vector(vector_irq3);
  set_vector(vector_irq3, count_break);
  EXPECT_EQ(get_vector(vector_irq3), count_break);
  set_vector(vector_irq3, old);
  EXPECT_EQ(get_vector(vector_irq3), old);
}

TEST(Rest, PollingModemStatusSleepsUntilTheLineChanges) {
  test::reset_machine();
  test::SimulatedRemote& remote = test::simulated_line(1);
  const std::int64_t change = test::now_ns() + 7 * ns_per_s;
  remote.modem_at(change, ModemInputs{true, false, false, true});
  int reads = 0;
  while ((in_byte(com1_base + reg_msr) & msr_dsr) != 0) ++reads;
  EXPECT_EQ(test::now_ns(), change);
  // 7000 ms in rests of 5 ms make 1400 reads; the 10 is slack for reads that come without a full
  // rest, such as the first.
  EXPECT_LT(reads, 7 * 1000 / 5 + 10);  // one rest quantum per repeated read at most
}

}  // namespace
}  // namespace pc
