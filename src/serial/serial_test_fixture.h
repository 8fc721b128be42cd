// The serial tests' common ground: a fresh emulated PC with a simulated line
// on a COM port, the serial module's state at its initial values, a receive
// buffer, and small helpers to let virtual time pass and to drain the buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "config/run_options.h"
#include "dos/interrupt_gateway.h"
#include "platform/testing/test_support.h"
#include "platform/uart_registers.h"
#include "serial/port.h"
#include "serial/receive.h"

namespace serial_test {

// The ports the tests read and write, in the chip's names.
inline constexpr std::uint16_t com1_data = pc::com1_base + pc::reg_data;
inline constexpr std::uint16_t com1_ier = pc::com1_base + pc::reg_ier;
inline constexpr std::uint16_t com1_iir = pc::com1_base + pc::reg_iir;
inline constexpr std::uint16_t com1_lcr = pc::com1_base + pc::reg_lcr;
inline constexpr std::uint16_t com1_mcr = pc::com1_base + pc::reg_mcr;
inline constexpr std::uint16_t com1_lsr = pc::com1_base + pc::reg_lsr;
inline constexpr std::uint16_t com1_msr = pc::com1_base + pc::reg_msr;
inline constexpr std::uint16_t com2_lcr = pc::com2_base + pc::reg_lcr;
inline constexpr std::uint16_t com2_mcr = pc::com2_base + pc::reg_mcr;
inline constexpr std::uint16_t com2_ier = pc::com2_base + pc::reg_ier;
inline constexpr std::uint16_t pic_mask = pc::pic_mask_port;

// One byte's frame at 9600 bit/s, 8N1: ten bits.
inline constexpr std::int64_t frame_9600_ns = 10 * pc::test::ns_per_s / 9600;

struct Taken {
  std::uint16_t character = 0;
  std::uint16_t status = 0;
};

inline Taken take() {
  Taken taken;
  take_received(taken.character, taken.status);
  return taken;
}

// Takes until the buffer reports empty; the characters in order.
inline std::string take_all() {
  std::string text;
  for (Taken taken = take(); (taken.status & status_nothing_taken) == 0; taken = take()) {
    text.push_back(static_cast<char>(taken.character));
  }
  return text;
}

// The UART's divisor latch, read without changing LCR.
inline std::uint16_t divisor_of(std::uint16_t base) {
  std::uint8_t lcr = pc::in_byte(base + 3);
  pc::out_byte(base + 3, lcr | pc::lcr_dlab);
  std::uint16_t divisor = pc::in_byte(base) | (pc::in_byte(base + 1) << 8);
  pc::out_byte(base + 3, lcr);
  return static_cast<std::uint16_t>(divisor);
}

inline void pass_ms(std::int64_t ms) {
  pc::test::advance_ns(ms * pc::test::ns_per_ms);
}

inline std::int64_t ms_from_now(std::int64_t ms) {
  return pc::test::now_ns() + ms * pc::test::ns_per_ms;
}

// The settings block as the program ships it, taken before the first test.
inline const ConfigBlock shipped_settings_block = config_block;

// Each test starts from the shipped settings block, whatever ran before it
// in the same process: a test that changes the block gives it back.
inline void expect_shipped_settings_block() {
  EXPECT_EQ(std::memcmp(&config_block, &shipped_settings_block, sizeof config_block), 0)
      << "a test before this one left the settings block changed (rate \""
      << std::string(reinterpret_cast<const char*>(config_block.baud), 4) << "\")";
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    expect_shipped_settings_block();
    pc::test::reset_machine();
    reset_serial_state();
    reset_config_state();
    reset_dos_state();
    remote = &pc::test::simulated_line(1);
    pc::out_byte(com1_lcr, 0x03);  // 8N1 at the reset divisor 12, 9600 bit/s
  }
  void TearDown() override { close_port(); }

  void open(std::uint8_t flow_mode, std::uint16_t capacity = receive_buffer_capacity) {
    open_port('1', &buffer, capacity, flow_mode);
  }

  pc::test::SimulatedRemote* remote = nullptr;
  ReceiveBuffer buffer{};
};

}  // namespace serial_test
