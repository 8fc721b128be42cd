#include "serial/line_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    expect_shipped_settings_block();
    pc::test::reset_machine();
    reset_serial_state();
    reset_dos_state();
    saved_block = config_block;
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

class ParameterByte : public LineParametersTest,
                      public ::testing::WithParamInterface<ParameterCase> {};

// The parameter byte reaches the UART: its low five bits are the LCR frame
// bits and its rate bits choose the divisor. The port number picks the UART
// (only that one has a line; touching the other would end the run).
TEST_P(ParameterByte, AndPortNumberReachTheUart) {
  const ParameterCase& c = GetParam();
  pc::test::simulated_line(c.settings.port == '2' ? 2 : 1);
  configure(c.settings);
  set_line_parameters();
  std::uint16_t base = c.settings.port == '2' ? 0x2F8 : 0x3F8;
  EXPECT_EQ(pc::in_byte(base + 3), c.parameter_byte & 0x1F);
  EXPECT_EQ(divisor_of(base), c.divisor);
  EXPECT_EQ(interrupt_registers.dx, c.settings.port == '2' ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, ParameterByte,
                         ::testing::Values(ParameterCase{{"9600", 'N', '8', '1', '1'}, 0xE3, 12},
                                           ParameterCase{{"9600", 'E', '7', '1', '1'}, 0xFA, 12},
                                           ParameterCase{{"1200", 'N', '8', '2', '2'}, 0x87, 96},
                                           ParameterCase{{"300 ", 'O', '7', '2', '1'}, 0x4E, 384},
                                           ParameterCase{{"110 ", 'N', '8', '1', '2'}, 0x03, 1047},
                                           ParameterCase{{"150 ", 'N', '8', '1', '1'}, 0x23, 768},
                                           ParameterCase{{"600 ", 'N', '8', '1', '1'}, 0x63, 192},
                                           ParameterCase{{"2400", 'N', '8', '1', '1'}, 0xA3, 48},
                                           ParameterCase{{"4800", 'N', '8', '1', '1'}, 0xC3, 24}),
                         [](const auto& info) {
                           const Settings& s = info.param.settings;
                           std::string name = std::string(s.baud, 4) + s.parity + s.data_bits +
                                              s.stop_bits + "_com" + s.port;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return "b" + name;
                         });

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

struct TalkingCase {
  const char* baud;
  std::int64_t shortest_ms;
  std::int64_t longest_ms;
};

class TalkingDevice : public LineParametersTest,
                      public ::testing::WithParamInterface<TalkingCase> {};

// A device that never stops talking keeps the drain going for about a
// second of bytes, not for ever;
// what it sends later reaches the buffer.
TEST_P(TalkingDevice, KeepsTheDrainGoingForAboutASecondOfBytes) {
  const TalkingCase& c = GetParam();
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(1);
  configure({c.baud, 'N', '8', '1', '1'});
  pc::out_byte(0x3FB, 0x03);
  remote.send_at(pc::test::now_ns() + pc::test::ns_per_ms, std::string(3000, 'z'));
  pass_ms(5);
  std::int64_t start_ns = pc::test::now_ns();
  set_line_parameters();
  std::int64_t drained_ns = pc::test::now_ns() - start_ns;
  EXPECT_GT(drained_ns, c.shortest_ms * pc::test::ns_per_ms);
  EXPECT_LT(drained_ns, c.longest_ms * pc::test::ns_per_ms);
  open_port('1', &buffer, receive_buffer_capacity, 'N');
  pass_ms(200);
  EXPECT_EQ(take().character, 'z');
}

INSTANTIATE_TEST_SUITE_P(Rates, TalkingDevice,
                         ::testing::Values(TalkingCase{"9600", 500, 1500},
                                           TalkingCase{"2400", 500, 1500}),
                         [](const auto& info) {
                           std::string rate(info.param.baud);
                           rate.erase(rate.find_last_not_of(' ') + 1);
                           return "b" + rate;
                         });

struct RateNumberCase {
  const char* name;
  const char* baud;
  std::uint16_t divisor;
};

class RateNumber : public LineParametersTest,
                   public ::testing::WithParamInterface<RateNumberCase> {};

// The rate is chosen by ranges of the first two characters; a field that
// gives a number above every range (a block altered by other means) takes
// the highest rate, whatever the register word held before.
TEST_P(RateNumber, IsChosenByRangeAndAboveEveryRangeIs9600) {
  const RateNumberCase& c = GetParam();
  pc::test::simulated_line(1);
  configure({c.baud, 'N', '8', '1', '1'});
  interrupt_registers.ax = 0x00A0;  // rate bits of 2400 left from before
  set_line_parameters();
  EXPECT_EQ(divisor_of(0x3F8), c.divisor);
}

INSTANTIATE_TEST_SUITE_P(Fields, RateNumber,
                         ::testing::Values(RateNumberCase{"r00", "00  ", 1047},
                                           RateNumberCase{"r13", "13  ", 768},
                                           RateNumberCase{"r25", "25  ", 384},
                                           RateNumberCase{"r99", "99  ", 12},
                                           RateNumberCase{"letters", "AB  ", 12},
                                           RateNumberCase{"bytes_ff", "\xFF\xFF  ", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
