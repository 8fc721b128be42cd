#include "serial/ctrl_break.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/testing/test_support.h"
#include "serial/port.h"

namespace {

constexpr std::uint16_t com1_mcr = 0x3FC;
constexpr std::uint16_t com1_ier = 0x3F9;
// MCR as the simulated device shows it before the run: DTR and RTS on.
constexpr std::uint8_t mcr_found = 0x03;

int previous_handler_calls = 0;
void previous_handler_that_returns() {
  ++previous_handler_calls;
}

class CtrlBreak : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    remote = &pc::test::simulated_line(1);
    previous_handler_calls = 0;
  }
  ReceiveBuffer buffer{};
  pc::test::SimulatedRemote* remote = nullptr;
};

// Ctrl-C during a run: the port is given back (mask, vector, UART registers
// as found) before the previous handler ends the process by the signal.
TEST_F(CtrlBreak, GivesThePortBackBeforeThePreviousHandlerEndsTheRun) {
  pc::InterruptHandler found_vector = pc::get_vector(pc::vector_irq4);
  open_port('1', &buffer, receive_buffer_capacity, 'X');
  install_break_handler();
  pc::test::raise_signal(SIGINT);
  try {
    pc::rest();
    FAIL() << "the signal was not acted on";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.signal, SIGINT);
  }
  EXPECT_EQ(pc::in_byte(pc::pic_mask_port), 0xFF);
  EXPECT_EQ(pc::get_vector(pc::vector_irq4), found_vector);
  EXPECT_EQ(pc::in_byte(com1_mcr), mcr_found);
  EXPECT_EQ(pc::in_byte(com1_ier), 0x00);
  EXPECT_TRUE(remote->signal_changes().empty());  // DTR and RTS never moved
}

// A previous handler that returns: the run goes on with the port closed, and
// closing it again writes the same values.
TEST_F(CtrlBreak, APreviousHandlerThatReturnsLeavesThePortClosed) {
  pc::set_vector(pc::vector_ctrl_break, previous_handler_that_returns);
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  install_break_handler();
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x0B);
  pc::test::raise_signal(SIGTERM);
  pc::rest();
  EXPECT_EQ(previous_handler_calls, 1);
  EXPECT_EQ(pc::in_byte(com1_mcr), mcr_found);
  EXPECT_EQ(pc::in_byte(pc::pic_mask_port), 0xFF);
  close_port();
  EXPECT_EQ(pc::in_byte(com1_mcr), mcr_found);
  EXPECT_EQ(pc::in_byte(pc::pic_mask_port), 0xFF);
}

// A Ctrl-C after the run's final close_port: the handler closes the port a
// second time with the same saved values, which changes nothing.
TEST_F(CtrlBreak, AfterTheFinalCloseChangesNothing) {
  pc::set_vector(pc::vector_ctrl_break, previous_handler_that_returns);
  pc::InterruptHandler found_vector = pc::get_vector(pc::vector_irq4);
  pc::out_byte(com1_mcr, 0x01);
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  install_break_handler();
  close_port();
  pc::test::raise_signal(SIGINT);
  pc::rest();
  EXPECT_EQ(previous_handler_calls, 1);
  EXPECT_EQ(pc::get_vector(pc::vector_ctrl_break), break_handler);
  EXPECT_EQ(pc::get_vector(pc::vector_irq4), found_vector);
  EXPECT_EQ(pc::in_byte(pc::pic_mask_port), 0xFF);
  EXPECT_EQ(pc::in_byte(com1_mcr), 0x01);
  EXPECT_EQ(pc::in_byte(com1_ier), 0x00);
}

}  // namespace
