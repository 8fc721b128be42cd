// The tty line backend on a pty pair: the test holds the master as the
// remote device, the backend opens the slave as ROVATEL opens a COM device.
#include "platform/lines/tty/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/tty/tty_settings.h"
#include "platform/testing/emulation.h"
#include "platform/testing/recording_tty.h"
#include "platform/testing/test_process.h"

namespace {

using pc::LineBackend;
using pc::LineSettings;
using pc::ReceivedByte;
using pc::internal::open_tty_line;

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    path = ::ptsname(master);
    // A device as another program left it: cooked, 1200 bit/s 7E1.
    int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(holder, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON | IXOFF;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | HUPCL;
    ::cfsetispeed(&t, B1200);
    ::cfsetospeed(&t, B1200);
    ASSERT_EQ(::tcsetattr(holder, TCSANOW, &t), 0);
    ASSERT_EQ(::tcgetattr(master, &found), 0);
    ::close(holder);  // the master keeps the pty and its settings
  }
  void TearDown() override {
    line.reset();
    if (master >= 0) ::close(master);
  }

  void open_line() {
    std::string reason;
    line = open_tty_line(path, reason);
    ASSERT_NE(line, nullptr) << reason;
  }

  termios slave_termios() {
    termios t{};
    ::tcgetattr(master, &t);
    return t;
  }

  // What the remote end receives, until `count` bytes arrived.
  std::string remote_reads(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char chunk[256];
      ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, n);
    }
    return got;
  }

  std::vector<ReceivedByte> line_receives(std::size_t count) {
    std::vector<ReceivedByte> got;
    while (got.size() < count) {
      ReceivedByte b;
      if (line->receive(b)) {
        got.push_back(b);
        continue;
      }
      pollfd p{line->wait_fd(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      line->input_waiting();  // as the machine's rest tells it
    }
    return got;
  }

  int master = -1;
  std::string path;
  termios found{};
  std::unique_ptr<LineBackend> line;
};

TEST_F(PtyLine, AttachPutsTheLineInRawModeWithoutKernelFlowControl) {
  open_line();
  termios t = slave_termios();
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNBRK | BRKINT | IGNPAR));
  EXPECT_TRUE(t.c_iflag & PARMRK);
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

TEST_F(PtyLine, FrameSettingsReachTheDevice) {
  ROVATEL_SKIP_IF_LACKING(lacks_mark_space_parity);
  struct Case {
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB | PARODD | CMSPAR bits
    bool two_stop;
  };
  const std::vector<Case> cases = {
      {{9600, 12, 8, 'N', 1}, B9600, CS8, 0, false},
      {{2400, 48, 7, 'E', 1}, B2400, CS7, PARENB, false},
      {{1200, 96, 7, 'O', 2}, B1200, CS7, PARENB | PARODD, true},
      {{110, 1047, 8, 'M', 1}, B110, CS8, PARENB | PARODD | CMSPAR, false},
      {{300, 384, 5, 'S', 2}, B300, CS5, PARENB | CMSPAR, true},
      {{115200, 1, 6, 'N', 1}, B115200, CS6, 0, false},
      {{7000, 16, 8, 'N', 1}, B4800, CS8, 0, false},  // nearest standard rate
  };
  open_line();
  for (const Case& c : cases) {
    termios computed{};
    computed.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    pc::internal::apply_frame_settings(computed, c.settings);
    EXPECT_EQ(::cfgetospeed(&computed), c.speed) << c.settings.rate_bps;
    EXPECT_EQ(computed.c_cflag & CSIZE, c.size) << c.settings.rate_bps;
    EXPECT_EQ(computed.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.settings.rate_bps;
    EXPECT_EQ((computed.c_cflag & CSTOPB) != 0, c.two_stop) << c.settings.rate_bps;
    EXPECT_EQ(computed.c_cflag & (CREAD | CLOCAL | HUPCL),
              static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));

    // On the device itself: a pty keeps the rate, PARODD, CMSPAR and CSTOPB
    // (it forces CS8 and clears PARENB; a serial port keeps those too).
    line->configure(c.settings);
    termios t = slave_termios();
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.settings.rate_bps;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.settings.rate_bps;
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR)) << c.settings.rate_bps;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.settings.rate_bps;
  }
  // A divisor of 0 keeps the rate rather than hanging up (B0).
  line->configure({0, 0, 8, 'N', 1});
  termios t = slave_termios();
  EXPECT_EQ(::cfgetospeed(&t), B4800);
  EXPECT_FALSE(line->failure().failed);
  EXPECT_EQ(pc::internal::nearest_standard_rate_bps(9601), 9600u);
  EXPECT_EQ(pc::internal::nearest_standard_rate_bps(110), 110u);
}

TEST_F(PtyLine, DetachGivesTheSettingsBackExactly) {
  open_line();
  line->configure({9600, 12, 8, 'N', 2});
  line->set_dtr(false);
  line->set_break(true);
  line->detach();
  line->detach();  // idempotent
  termios t = slave_termios();
  EXPECT_EQ(t.c_iflag, found.c_iflag);
  EXPECT_EQ(t.c_oflag, found.c_oflag);
  EXPECT_EQ(t.c_cflag, found.c_cflag);
  EXPECT_EQ(t.c_lflag, found.c_lflag);
  EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&found));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(found.c_cc), NCCS));
  // Unlocked and no longer exclusive: another program can take it.
  std::string reason;
  EXPECT_NE(open_tty_line(path, reason), nullptr) << reason;
}

TEST_F(PtyLine, UnusableDevicesAreRefusedWithAReason) {
  open_line();
  std::string reason;
  EXPECT_EQ(open_tty_line(path, reason), nullptr);
  EXPECT_EQ(reason, "in use by another program");

  EXPECT_EQ(open_tty_line("/nonexistent/ttyX", reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
  // Files that are no terminal, folders among them: the root folder too,
  // whose path has no name for a lock.
  for (const char* not_a_tty : {"/dev/null", "/", "//", "/..", "/tmp"}) {
    EXPECT_EQ(open_tty_line(not_a_tty, reason), nullptr) << not_a_tty;
    EXPECT_EQ(reason, "not a terminal") << not_a_tty;
  }
}

// The kernel lets root through another program's exclusive flag: the flag
// is read first and refuses the device for root too, and the holder's flag
// stays set. Without root the open itself is refused (EBUSY).
TEST_F(PtyLine, AnotherProgramsExclusiveFlagRefusesTheDeviceAndStays) {
  ROVATEL_SKIP_IF_LACKING(lacks_exclusive_flag_query);
  int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  std::string reason;
  EXPECT_EQ(open_tty_line(path, reason), nullptr);
  EXPECT_EQ(reason, "in use by another program");
  int exclusive = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the holder's exclusive flag was cleared";
  termios now = slave_termios();
  EXPECT_TRUE(now.c_lflag == found.c_lflag && now.c_iflag == found.c_iflag &&
              now.c_cflag == found.c_cflag)
      << "the refused device was changed";

  ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);
  open_line();
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the line holds the device exclusively";
  line->detach();
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the line's own flag was left set";
  ::close(holder);
}

// A program that holds the device by flock alone, as picocom and tio do,
// is named from the kernel's table of locks, its name escaped.
TEST_F(PtyLine, AnotherProcesssFlockNamesItsHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pc::test::ChildProcess holder;
  ASSERT_TRUE(holder.start([&] {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
    ::prctl(PR_SET_NAME, "hold\x1b[2J");
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    ::pause();
  }));
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  std::string reason;
  EXPECT_EQ(open_tty_line(path, reason), nullptr);
  EXPECT_EQ(reason, "in use by process " + std::to_string(holder.pid()) + " (hold\\x1B[2J)");
}

// What the port received before the run (an old prompt, an "OK" left by a
// program that held it) is no answer to this run's sequence: the set-up
// discards it, as a UART's set-up does; what comes after it is received.
TEST_F(PtyLine, WhatThePortReceivedBeforeTheRunIsDiscarded) {
  const std::string stale = "ABCDEF\r\nOK\r\n";
  ASSERT_EQ(::write(master, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
  open_line();
  const std::string fresh = "XY";
  ASSERT_EQ(::write(master, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
  std::vector<ReceivedByte> got = line_receives(fresh.size());
  std::string text;
  for (const ReceivedByte& b : got) text += static_cast<char>(b.value);
  EXPECT_EQ(text, fresh);
}

TEST_F(PtyLine, BytesRoundTripBothWaysUntranslated) {
  open_line();
  const std::string out(
      "\x00\xff\xff\x00\r\n\x11\x13"
      "A",
      9);
  for (char c : out) line->transmit(static_cast<std::uint8_t>(c));
  EXPECT_EQ(remote_reads(out.size()), out);
  EXPECT_TRUE(line->output_drained());

  const std::string in("\xff\x00\x00\xff\r\n\x7f\x03z", 9);
  ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::vector<ReceivedByte> got = line_receives(in.size());
  ASSERT_EQ(got.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(got[i].value, static_cast<std::uint8_t>(in[i])) << i;
    EXPECT_EQ(got[i].errors, 0) << i;
  }
  ReceivedByte extra;
  EXPECT_FALSE(line->receive(extra));
}

TEST_F(PtyLine, DeviceWithoutModemLinesReadsReadyAndTakesOutputsAsNoOps) {
  ROVATEL_SKIP_IF_LACKING(lacks_break_clear);
  open_line();
  line->set_dtr(false);
  line->set_rts(false);
  line->set_break(true);
  line->set_break(false);
  pc::ModemInputs inputs = line->modem_inputs();
  EXPECT_TRUE(inputs.cts && inputs.dsr && inputs.dcd);
  EXPECT_FALSE(inputs.ri);
  EXPECT_FALSE(line->failure().failed);
}

TEST_F(PtyLine, HangUpIsAFailureWithTheSystemsReason) {
  open_line();
  ::close(master);
  master = -1;
  pollfd p{line->wait_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & (POLLHUP | POLLIN | POLLERR));
  ReceivedByte b;
  EXPECT_FALSE(line->receive(b));
  EXPECT_TRUE(line->failure().failed);
  EXPECT_FALSE(line->failure().reason.empty());
  line->detach();  // giving back a lost device does not hang
}

TEST_F(PtyLine, DetachDoesNotWaitForOutputNobodyTakes) {
  open_line();
  line->configure({115200, 1, 8, 'N', 1});
  for (int i = 0; i < 50'000; ++i) line->transmit('x');  // more than the pty holds
  EXPECT_FALSE(line->failure().failed);
  auto start = std::chrono::steady_clock::now();
  line->detach();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));  // generous: the bound is frames plus 250 ms
}

}  // namespace

namespace {

using pc::test::ScriptedTtyLine;

struct LatencyCase {
  const char* name;
  bool has_serial;
  int found_flags;
  int set_serial_error;
  bool asked;              // ASYNC_LOW_LATENCY set while the port is held
  int flags_after_detach;  // as found
};

TEST(LowLatency, IsAskedWhileThePortIsHeldAndGivenBackAsFound) {
  const std::vector<LatencyCase> cases = {
      {"driver takes it", true, ASYNC_SPD_HI, 0, true, ASYNC_SPD_HI},
      {"already low", true, ASYNC_LOW_LATENCY, 0, true, ASYNC_LOW_LATENCY},
      {"driver refuses", true, 0, EPERM, false, 0},
      {"no serial settings (a pty)", false, 0, 0, false, 0},
  };
  for (const LatencyCase& c : cases) {
    ScriptedTtyLine s;
    s.tty.has_serial = c.has_serial;
    s.tty.serial.flags = c.found_flags;
    s.tty.set_serial_error = c.set_serial_error;
    ASSERT_EQ(s.attach(), "") << c.name;
    EXPECT_EQ((s.tty.serial.flags & ASYNC_LOW_LATENCY) != 0, c.asked) << c.name;
    EXPECT_FALSE(s.line->failure().failed) << c.name;
    s.line->detach();
    EXPECT_EQ(s.tty.serial.flags, c.flags_after_detach) << c.name;
    EXPECT_LT(s.tty.last("set_serial"), s.tty.last("release")) << c.name;
  }
}

}  // namespace
