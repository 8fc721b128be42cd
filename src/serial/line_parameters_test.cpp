#include "serial/line_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_block.h"
#include "dos/interrupt_gateway.h"
#include "serial/serial_test_fixture.h"

namespace {

using namespace serial_test;

struct Settings {
  const char* baud;
  char parity;
  char data_bits;
  char stop_bits;
  char port;
};

void configure(const Settings& s) {
  std::memcpy(config_block.baud, s.baud, 4);
  config_block.parity = static_cast<std::uint8_t>(s.parity);
  config_block.data_bits = static_cast<std::uint8_t>(s.data_bits);
  config_block.stop_bits = static_cast<std::uint8_t>(s.stop_bits);
  config_block.port = static_cast<std::uint8_t>(s.port);
}

class LineParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    serial_state = SerialState{};
    saved_block = config_block;
    interrupt_registers = InterruptRegisters{};
  }
  void TearDown() override {
    close_port();
    config_block = saved_block;
  }
  ConfigBlock saved_block{};
  ReceiveBuffer buffer{};
};

struct ParameterCase {
  Settings settings;
  std::uint8_t parameter_byte;  // AL of the initialise call
  std::uint16_t divisor;
};

// The parameter byte reaches the UART: its low five bits are the LCR frame
// bits and its rate bits choose the divisor. The port number picks the UART
// (only that one has a line; touching the other would end the run).
TEST_F(LineParametersTest, ParameterByteAndPortNumberReachTheUart) {
  const ParameterCase cases[] = {
      {{"9600", 'N', '8', '1', '1'}, 0xE3, 12},   {{"9600", 'E', '7', '1', '1'}, 0xFA, 12},
      {{"1200", 'N', '8', '2', '2'}, 0x87, 96},   {{"300 ", 'O', '7', '2', '1'}, 0x4E, 384},
      {{"110 ", 'N', '8', '1', '2'}, 0x03, 1047}, {{"150 ", 'N', '8', '1', '1'}, 0x23, 768},
      {{"600 ", 'N', '8', '1', '1'}, 0x63, 192},  {{"2400", 'N', '8', '1', '1'}, 0xA3, 48},
      {{"4800", 'N', '8', '1', '1'}, 0xC3, 24},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.settings.baud);
    SetUp();
    pc::test::simulated_line(c.settings.port == '2' ? 2 : 1);
    configure(c.settings);
    set_line_parameters();
    std::uint16_t base = c.settings.port == '2' ? 0x2F8 : 0x3F8;
    EXPECT_EQ(pc::in_byte(base + 3), c.parameter_byte & 0x1F);
    EXPECT_EQ(divisor_of(base), c.divisor);
    EXPECT_EQ(interrupt_registers.dx, c.settings.port == '2' ? 1 : 0);
  }
}

// On a quiet line the initialise call returns 60h and nothing is read: a
// byte arriving later is still there for the receive buffer.
TEST_F(LineParametersTest, QuietLineGetsTheInitialiseCallOnly) {
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(1);
  configure({"9600", 'N', '8', '1', '1'});
  remote.send_at(pc::test::now_ns() + 20 * pc::test::ns_per_ms, "q");
  std::int64_t start_ns = pc::test::now_ns();
  set_line_parameters();
  EXPECT_EQ(interrupt_registers.ax >> 8, 0x60);
  EXPECT_LT(pc::test::now_ns() - start_ns, 20 * pc::test::ns_per_ms);
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  pass_ms(30);
  EXPECT_EQ(take_all(), "q");
}

// Input left over from before the run is read and thrown away, on the same
// port, until the line is quiet.
TEST_F(LineParametersTest, LeftoverInputIsDrainedOnTheSamePort) {
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(2);
  configure({"9600", 'N', '8', '1', '2'});
  pc::out_byte(0x2FB, 0x03);
  remote.send_at(pc::test::now_ns(), "stale output");
  pass_ms(100);
  set_line_parameters();
  EXPECT_EQ(interrupt_registers.dx, 1);
  EXPECT_EQ(interrupt_registers.ax >> 8, 0xE0);  // a receive call that timed out ended it
  open_port('2', &buffer, receive_buffer_capacity, 'N');
  pass_ms(30);
  EXPECT_EQ(take().status, 0x0001);
}

// A device that never stops talking keeps the drain going for about a
// second of bytes, not for ever; what it sends later reaches the buffer.
TEST_F(LineParametersTest, DrainOfATalkingDeviceEndsAfterAboutASecond) {
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(1);
  configure({"9600", 'N', '8', '1', '1'});
  pc::out_byte(0x3FB, 0x03);
  remote.send_at(pc::test::now_ns() + pc::test::ns_per_ms, std::string(3000, 'z'));
  pass_ms(5);
  std::int64_t start_ns = pc::test::now_ns();
  set_line_parameters();
  std::int64_t drained_ns = pc::test::now_ns() - start_ns;
  EXPECT_GT(drained_ns, pc::test::ns_per_s / 2);
  EXPECT_LT(drained_ns, 3 * pc::test::ns_per_s / 2);
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  pass_ms(10);
  EXPECT_EQ(take().character, 'z');
}

TEST_F(LineParametersTest, DrainLimitIsASecondOfBytesWithAFloor) {
  EXPECT_EQ(drain_call_limit(9600), 960);
  EXPECT_EQ(drain_call_limit(2400), 240);
  EXPECT_EQ(drain_call_limit(110), 16);
}

struct RateNumberCase {
  const char* baud;
  std::uint16_t divisor;
};

// The rate is chosen by ranges of the first two characters; a field that
// gives a number above every range (a block altered by other means) takes
// the highest rate, whatever the register word held before.
TEST_F(LineParametersTest, RateIsChosenByRangeAndAboveEveryRangeIs9600) {
  const RateNumberCase cases[] = {{"00  ", 1047}, {"13  ", 768}, {"25  ", 384},
                                  {"99  ", 12},   {"AB  ", 12},  {"\xFF\xFF  ", 12}};
  for (const RateNumberCase& c : cases) {
    SCOPED_TRACE(c.baud);
    SetUp();
    pc::test::simulated_line(1);
    configure({c.baud, 'N', '8', '1', '1'});
    interrupt_registers.ax = 0x00A0;  // rate bits of 2400 left from before
    set_line_parameters();
    EXPECT_EQ(divisor_of(0x3F8), c.divisor);
  }
}

}  // namespace
