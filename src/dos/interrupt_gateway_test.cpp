#include "dos/interrupt_gateway.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace {

// Two calls in a row with different numbers each reach their own service,
// and all four words come back as the service left them.
TEST(InterruptGateway, EachCallReachesItsOwnService) {
  pc::test::reset_machine();
  pc::test::set_time(10, 20, 30, 40);

  std::uint16_t ax = 0x2C00, bx = 0x1234, cx = 0, dx = 0;
  call_interrupt(interrupt_dos, ax, bx, cx, dx);
  EXPECT_EQ(cx, 0x0A14);  // CH 10 hours, CL 20 minutes
  EXPECT_EQ(dx, 0x1E28);  // DH 30 seconds, DL 40 hundredths
  EXPECT_EQ(bx, 0x1234);  // untouched by the service, still carried back

  ax = 0x0F00;
  bx = 0x00FF;
  call_interrupt(interrupt_video_bios, ax, bx, cx, dx);
  EXPECT_EQ(bx & 0xFF00, 0x0000);  // active display page 0 in BH
  EXPECT_EQ(ax & 0x00FF, 0x0003);  // 80-column text mode
}

TEST(InterruptGateway, SharedRecordCarriesTeletypeOutput) {
  pc::test::reset_machine();
  interrupt_registers = {};
  for (char c : std::string("OK\r\n")) {
    interrupt_registers.ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c));
    call_interrupt(interrupt_video_bios);
  }
  EXPECT_EQ(pc::test::console_text(), "OK\r\n");
  EXPECT_EQ(pc::test::stdout_text(), "");
}

}  // namespace
