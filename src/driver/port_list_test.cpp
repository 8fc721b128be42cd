// "rovatel --list" on a machine of a folder: a sysfs, /dev/serial/by-id, a
// lock folder and /proc made as the kernel makes them, for an 8250 port
// behind the serial core's own devices, ports no UART answers, an FTDI
// adapter with its stable name and a running holder, a CDC-ACM device with
// a stale lock. End to end, the built program lists this machine's ports
// without opening a device.
#include "driver/port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "driver/run_transfer.h"
#include "platform/testing/test_process.h"

namespace driver_test {
namespace {

namespace fs = std::filesystem;

class PortList : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    root = directory / "root";
    pc::test::set_system_root(root.string());
  }

  void text(const std::string& path, const std::string& content) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << content;
  }
  // A symbolic link at `path` to `target`, relative as sysfs makes them.
  void link(const std::string& path, const std::string& target) {
    fs::path at = root / path;
    fs::create_directories(at.parent_path());
    fs::create_directories(root / target);
    fs::create_symlink(fs::relative(root / target, at.parent_path()), at);
  }
  void tty(const std::string& name, const std::string& device, const char* type) {
    link("sys/class/tty/" + name + "/device", "sys/devices/" + device);
    if (type != nullptr) text("sys/class/tty/" + name + "/type", std::string(type) + "\n");
  }
  void driver(const std::string& device, const std::string& bus_driver) {
    link("sys/devices/" + device + "/driver", "sys/bus/" + bus_driver);
  }
  void usb_device(const std::string& device, const std::vector<std::string>& attributes) {
    const char* names[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      text("sys/devices/" + device + "/" + names[i], attributes[i] + "\n");
    }
  }

  // The machine of these tests.
  void make_machine() {
    const std::string pnp = "pnp0/00:01";
    driver(pnp, "pnp/drivers/serial");
    driver(pnp + "/00:01:0", "serial-base/drivers/ctrl");
    driver(pnp + "/00:01:0/00:01:0.0", "serial-base/drivers/port");
    tty("ttyXR0", pnp + "/00:01:0/00:01:0.0", "4");
    const std::string legacy = "platform/serial8250";
    driver(legacy, "platform/drivers/serial8250");
    tty("ttyXR1", legacy, "0");  // no UART answers there
    tty("ttyXR2", legacy, "4");
    tty("ttyXR10", legacy, "4");
    fs::create_directories(root / "sys/class/tty/tty0");  // a console: no device

    const std::string ftdi = "pci0000:00/0000:00:04.0/usb1/1-1";
    usb_device(ftdi, {"0403", "6001", "FTDI", "FT232R USB UART", "A10K1B2C"});
    driver(ftdi + "/1-1:1.0", "usb/drivers/ftdi_sio");
    driver(ftdi + "/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
    tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0", nullptr);
    link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1B2C-if00-port0", "dev/ttyUSB0");
    text("var/lock/LCK..ttyUSB0", "      4242\n");
    text("proc/4242/comm", "minicom\n");

    const std::string acm = "pci0000:00/0000:00:04.0/usb1/1-2";
    usb_device(acm, {"1d6b", "0104", "Linux 6.1.0 with dummy_udc", "Gadget Serial v2.4"});
    driver(acm + "/1-2:1.0", "usb/drivers/cdc_acm");
    tty("ttyACM0", acm + "/1-2:1.0", nullptr);
    text("var/lock/LCK..ttyACM0", "       999\n");  // no process 999
  }

  fs::path root;
};

TEST_F(PortList, ShowsEachPortWithItsDriverUsbStringsStableNameAndLockHolder) {
  make_machine();
  pc::test::set_command_tail(" --list");
  run_transfer();
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(out(),
            "/dev/ttyACM0  cdc_acm  usb 1d6b:0104 \"Linux 6.1.0 with dummy_udc\" "
            "\"Gadget Serial v2.4\"  stale lock of 999\r\n"
            "/dev/ttyUSB0  ftdi_sio  usb 0403:6001 \"FTDI\" \"FT232R USB UART\" serial "
            "\"A10K1B2C\"  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1B2C-if00-port0  "
            "locked by 4242 (minicom)\r\n"
            "/dev/ttyXR0  serial\r\n"
            "/dev/ttyXR2  serial8250\r\n"
            "/dev/ttyXR10  serial8250\r\n");
  EXPECT_EQ(pc::test::console_text(), "");  // no banner
}

// What another user can put at a lock's place or into a USB device's
// strings reaches the terminal of whoever lists the ports: a lock is read
// through no link (a root-only file linked there stays unread) and never
// waits on a pipe; the holder's name and the strings show with every
// control as \xHH.
TEST_F(PortList, ReadsNoLockThroughALinkOrAPipeAndShowsOutsideTextEscaped) {
  const std::string acm = "pci0000:00/0000:00:04.0/usb1/1-2";
  usb_device(acm, {"1d6b", "0104", "\x1b]0;PWN\a", "Gad\x1b[2Jget",
                   "\x9b"
                   "1"});
  driver(acm + "/1-2:1.0", "usb/drivers/cdc_acm");
  tty("ttyACM0", acm + "/1-2:1.0", nullptr);
  text("var/lock/LCK..ttyACM0", "      4242\n");
  text("proc/4242/comm", "\x1b]0;PWN\a\x1b[2J\n");
  const std::string legacy = "platform/serial8250";
  driver(legacy, "platform/drivers/serial8250");
  tty("ttyXR0", legacy, "4");
  tty("ttyXR1", legacy, "4");
  text("root-only", "    271828\n");
  fs::create_symlink(root / "root-only", root / "var/lock/LCK..ttyXR0");
  ASSERT_EQ(::mkfifo((root / "var/lock/LCK..ttyXR1").c_str(), 0644), 0);
  pc::test::set_command_tail(" --list");
  run_transfer();
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(out(),
            "/dev/ttyACM0  cdc_acm  usb 1d6b:0104 \"\\x1B]0;PWN\\x07\" \"Gad\\x1B[2Jget\" serial "
            "\"\\x9B1\"  locked by 4242 (\\x1B]0;PWN\\x07\\x1B[2J)\r\n"
            "/dev/ttyXR0  serial8250  locked (no pid in the lock file)\r\n"
            "/dev/ttyXR1  serial8250  locked (no pid in the lock file)\r\n");
}

// A machine without serial ports: a sysfs with only consoles, or none at all.
TEST_F(PortList, AMachineWithoutPortsSaysSo) {
  for (bool consoles : {true, false}) {
    if (consoles) fs::create_directories(root / "sys/class/tty/tty1");
    pc::test::clear_captures();
    write_port_list();
    EXPECT_EQ(out(), "no serial ports found\r\n") << consoles;
    fs::remove_all(root);
  }
}

// The built program on this machine: status 0, a line per port (or the
// line for none), and no device opened, as the system calls show.
TEST(PortListProgram, ListsThisMachinesPortsWithoutOpeningADevice) {
  if (access(ROVATEL_BINARY_DIR "/rovatel", X_OK) != 0) GTEST_SKIP() << "rovatel not built";
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is missing";
  fs::path calls = fs::temp_directory_path() / ("rovatel-list-" + std::to_string(getpid()));
  pc::test::RunSetup setup;
  setup.program = "/usr/bin/strace";
  // LeakSanitizer cannot run under ptrace (a sanitizer build).
  setup.args = {"-f",
                "-qq",
                "-E",
                "ASAN_OPTIONS=detect_leaks=0",
                "-e",
                "trace=open,openat,openat2",
                "-o",
                calls.string(),
                ROVATEL_BINARY_DIR "/rovatel",
                "--list"};
  pc::test::Outcome o = pc::test::run_to_end(setup, 60'000);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::string rest = o.out;
  ASSERT_FALSE(rest.empty());
  for (std::size_t end; (end = rest.find("\r\n")) != std::string::npos; rest.erase(0, end + 2)) {
    std::string line = rest.substr(0, end);
    EXPECT_TRUE(line.starts_with("/dev/") || line == "no serial ports found") << line;
  }
  EXPECT_EQ(rest, "");
  std::ifstream in(calls);
  for (std::string call; std::getline(in, call);) {
    bool device = call.find("\"/dev/") != std::string::npos &&
                  call.find("O_DIRECTORY") == std::string::npos;  // reading by-id is fine
    EXPECT_FALSE(device) << call;
  }
  fs::remove(calls);
}

}  // namespace
}  // namespace driver_test
