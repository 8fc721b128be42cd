// Rates and frames a driver refuses: it sets what it can and reports that,
// so configure reads the settings back and names what was refused (the
// line then fails, which ends the run with status 7).
#include "platform/lines/tty/tty_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/program.h"
#include "platform/testing/recording_tty.h"
#include "platform/testing/test_support.h"

namespace {

using pc::LineSettings;
using pc::test::ScriptedTtyLine;

struct RefusalCase {
  const char* name;
  LineSettings asked;
  std::function<void(termios&)> driver;
  bool pty;
  std::string reason;  // "" when the device took it
};

void takes_all(termios&) {}

void rate_floor_300(termios& t) {
  if (::cfgetospeed(&t) < B300) {
    ::cfsetispeed(&t, B300);
    ::cfsetospeed(&t, B300);
  }
}

void no_stick_parity(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
}

void eight_bits_only(termios& t) {
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
}

void one_stop_bit_only(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
}

// What a pty does with any settings.
void pty_frame(termios& t) {
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
}

TEST(Configure, ReadsTheSettingsBackAndNamesWhatTheDeviceRefused) {
  const std::vector<RefusalCase> cases = {
      {"taken", {2400, 48, 7, 'E', 2}, takes_all, false, ""},
      {"rate",
       {110, 1047, 8, 'N', 1},
       rate_floor_300,
       false,
       "the device refused the rate of 110 bit/s"},
      {"rate kept by divisor 0", {0, 0, 8, 'N', 1}, rate_floor_300, false, ""},
      {"mark parity",
       {9600, 12, 7, 'M', 1},
       no_stick_parity,
       false,
       "the device refused mark parity"},
      {"data bits",
       {9600, 12, 7, 'E', 1},
       eight_bits_only,
       false,
       "the device refused 7 data bits"},
      {"stop bits",
       {9600, 12, 8, 'N', 2},
       one_stop_bit_only,
       false,
       "the device refused 2 stop bits"},
      {"a pty has no frame", {1200, 96, 7, 'E', 1}, pty_frame, true, ""},
      {"a pty keeps its rate",
       {110, 1047, 7, 'E', 1},
       [](termios& t) {
         pty_frame(t);
         rate_floor_300(t);
       },
       true,
       "the device refused the rate of 110 bit/s"},
  };
  for (const RefusalCase& c : cases) {
    ScriptedTtyLine s;
    s.tty.pty = c.pty;
    ASSERT_EQ(s.attach(), "") << c.name;
    s.tty.driver_adjusts = c.driver;
    s.line->configure(c.asked);
    EXPECT_EQ(s.line->failure().failed, !c.reason.empty()) << c.name;
    EXPECT_EQ(s.line->failure().reason, c.reason) << c.name;
  }
}

// The run ends as for any device that can't be used: one line naming the
// port and the refused setting, status 7.
TEST(Configure, ARefusedRateEndsTheRunWithStatus7) {
  pc::test::reset_machine();
  ScriptedTtyLine s;
  s.tty.driver_adjusts = rate_floor_300;
  ASSERT_EQ(s.attach(), "");
  pc::test::attach_line(1, s.line.get());
  int status = -1;
  try {
    pc::out_byte(0x3FB, 0x83);  // DLAB, 8N1
    pc::out_byte(0x3F8, 1047 & 0xFF);
    pc::out_byte(0x3F9, 1047 >> 8);
    pc::out_byte(0x3FB, 0x03);
    pc::in_byte(0x3FD);
  } catch (const pc::test::ProcessEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, pc::status_device_unusable);
  EXPECT_EQ(pc::test::stderr_text(),
            "rovatel: COM1 (simulated line): the device refused the rate of 110 bit/s\n");
  pc::test::reset_machine();
}

}  // namespace
