#include "serial/port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "serial/serial_test_fixture.h"

namespace {

using namespace serial_test;

void handler_found_at_start() {}

class PortTest : public SerialTest {};

struct RowCase {
  std::uint16_t digit;
  std::uint8_t vector;
  std::uint8_t mask_while_open;
  std::uint16_t base;
};

// "2" selects COM2; every other character, and whatever the high byte holds,
// selects COM1.
TEST_F(PortTest, PortDigitChoosesTheRowAndItsRegisters) {
  pc::test::simulated_line(2);
  const RowCase cases[] = {
      {'1', 0x0C, 0xEF, 0x3F8}, {'2', 0x0B, 0xF7, 0x2F8},    {'0', 0x0C, 0xEF, 0x3F8},
      {'3', 0x0C, 0xEF, 0x3F8}, {0x3132, 0x0B, 0xF7, 0x2F8}, {0x0231, 0x0C, 0xEF, 0x3F8},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.digit);
    pc::set_vector(c.vector, handler_found_at_start);
    open_port(c.digit, &buffer, receive_buffer_capacity, 'N');
    EXPECT_EQ(serial_state.current_port->data_reg, c.base);
    EXPECT_EQ(pc::get_vector(c.vector), receive_interrupt);
    EXPECT_EQ(pc::in_byte(pic_mask), c.mask_while_open);
    EXPECT_EQ(pc::in_byte(c.base + 4), 0x0B);  // MCR
    EXPECT_EQ(pc::in_byte(c.base + 1), 0x0D);  // IER
    close_port();
    EXPECT_EQ(pc::get_vector(c.vector), handler_found_at_start);
    EXPECT_EQ(pc::in_byte(pic_mask), 0xFF);
  }
}

struct FoundState {
  std::uint8_t pic_mask;
  std::uint8_t lcr;
  std::uint8_t mcr;
  std::uint8_t ier;
  std::uint8_t pic_mask_while_open;
  std::uint8_t lcr_while_open;
};

// What open_port finds it writes over, and close_port puts back byte for
// byte; a divisor latch found selected neither takes the IER value nor
// leaves the UART's interrupts on.
TEST_F(PortTest, CloseGivesBackEverythingFoundAtOpen) {
  const FoundState cases[] = {
      {0xFF, 0x83, 0x00, 0x00, 0xEF, 0x03},  // IRQ masked, divisor latch selected
      {0xB8, 0x1A, 0x03, 0x01, 0xA8, 0x1A},  // other levels open, 7E1, DTR and RTS on
      {0x00, 0xC7, 0x0F, 0x0F, 0x00, 0x47},  // everything open, break on, OUT1 and OUT2
  };
  for (const FoundState& found : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << int{found.pic_mask});
    pc::set_vector(pc::vector_irq4, handler_found_at_start);
    pc::out_byte(pic_mask, found.pic_mask);
    pc::out_byte(com1_lcr, 0x00);
    pc::out_byte(com1_ier, found.ier);
    pc::out_byte(com1_lcr, found.lcr);
    pc::out_byte(com1_mcr, found.mcr);

    open(flow_none);
    EXPECT_EQ(pc::in_byte(pic_mask), found.pic_mask_while_open);
    EXPECT_EQ(pc::get_vector(pc::vector_irq4), receive_interrupt);
    EXPECT_EQ(pc::in_byte(com1_lcr), found.lcr_while_open);
    EXPECT_EQ(pc::in_byte(com1_mcr), 0x0B);
    EXPECT_EQ(pc::in_byte(com1_ier), 0x0D);

    close_port();
    EXPECT_EQ(pc::in_byte(pic_mask), found.pic_mask);
    EXPECT_EQ(pc::get_vector(pc::vector_irq4), handler_found_at_start);
    EXPECT_EQ(pc::in_byte(com1_lcr), found.lcr);
    EXPECT_EQ(pc::in_byte(com1_mcr), found.mcr);
    EXPECT_EQ(divisor_of(0x3F8), 12);  // the rate is left alone
    pc::out_byte(com1_lcr, found.lcr & 0x7F);
    EXPECT_EQ(pc::in_byte(com1_ier), found.ier);
  }
}

// DTR dropped and a break left on by the run are undone; a second close
// writes the same values again. The simulated device shows DTR and RTS on
// before the run (MCR 03h as found).
TEST_F(PortTest, CloseUndoesDtrAndBreakAndCanBeRepeated) {
  pc::out_byte(com1_lcr, 0x03);
  open(flow_none);
  pc::out_byte(com1_mcr, 0x0A);
  pc::out_byte(com1_lcr, 0x43);
  close_port();
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x03);
  EXPECT_EQ(pc::in_byte(com1_lcr), 0x03);
  EXPECT_TRUE(remote->dtr());
  EXPECT_TRUE(remote->rts());
  EXPECT_FALSE(remote->in_break());
  close_port();
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x03);
  EXPECT_EQ(pc::in_byte(com1_lcr), 0x03);
  EXPECT_EQ(pc::in_byte(com1_ier), 0x00);
  EXPECT_EQ(pc::in_byte(pic_mask), 0xFF);
}

TEST_F(PortTest, OpenEmptiesTheBufferHeaderAndKeepsItsArguments) {
  std::memset(buffer.bytes, 0xA5, sizeof buffer.bytes);
  serial_state.last_flow_char = 0x13;
  open_port('1', &buffer, 300, 0x4458);  // flow mode "X" in the low byte
  EXPECT_EQ(buffer.bytes[0], 0);         // pending
  EXPECT_EQ(buffer.bytes[1], 0);         // line status
  EXPECT_EQ(buffer.bytes[2], 0);         // modem status
  EXPECT_EQ(buffer.bytes[3], 5);         // fill index, low byte first
  EXPECT_EQ(buffer.bytes[4], 0);
  EXPECT_EQ(buffer.bytes[5], 0xA5);  // the data area is left as it was
  EXPECT_EQ(serial_state.buffer, &buffer);
  EXPECT_EQ(serial_state.capacity, 300);
  EXPECT_EQ(serial_state.flow_mode, 'X');
  EXPECT_EQ(serial_state.last_flow_char, 0x13);  // not reset by opening
}

// Giving the port back before it was ever taken (a stop early in the run)
// touches nothing.
TEST_F(PortTest, CloseBeforeAnyOpenChangesNothing) {
  pc::set_vector(pc::vector_irq4, handler_found_at_start);
  pc::out_byte(com1_mcr, 0x03);
  close_port();
  EXPECT_EQ(pc::get_vector(pc::vector_irq4), handler_found_at_start);
  EXPECT_EQ(pc::in_byte(pic_mask), 0xFF);
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x03);
}

}  // namespace
