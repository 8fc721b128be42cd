// Listing the serial ports from sysfs: each tty with a device behind it,
// its driver, its USB device's attributes, its stable name and the holder
// of its lock file.
#include "platform/host/port_listing.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/directory_entries.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/lock_files.h"
#include "platform/host/standard_streams.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/signals.h"

namespace pc::internal {
namespace {

// The serial core's port type of an 8250 port that no UART answers.
constexpr const char* port_type_unknown = "0";

// The names in `dir` ("." and ".." left out); none when it is not there. A
// folder that can't be read to its end is said on stderr, so that a list
// cut short by it is not taken for the machine's whole one.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  int error = read_directory_names(d, names);
  ::closedir(d);
  if (error != 0) {
    stderr_line("rovatel: " + dir + ": the folder could not be read: " + std::strerror(error));
  }
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  return names;
}

// The first line of a sysfs attribute, "" when it is not there.
std::string attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string resolved(const std::string& path) {
  char name[PATH_MAX];
  if (::realpath(path.c_str(), name) == nullptr) return {};
  return name;
}

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The driver of the device at `device` or, where that is the serial core's
// own port or controller (bus serial-base), of the first device above it
// that has another.
std::string driver_of(std::string device, const std::string& devices_root) {
  for (; device.size() > devices_root.size(); device = parent_of(device)) {
    std::string driver = resolved(device + "/driver");
    if (driver.empty()) continue;
    if (driver.find("/bus/serial-base/") != std::string::npos) continue;
    return base_name(driver);
  }
  return {};
}

// The USB device (the folder with idVendor) at or above `device`, "" when
// the port is not on USB.
std::string usb_device_of(std::string device, const std::string& devices_root) {
  for (; device.size() > devices_root.size(); device = parent_of(device)) {
    if (exists(device + "/idVendor")) return device;
  }
  return {};
}

// The strings come from the device itself (any USB device can claim any):
// they show as file names do, each byte that could act on a terminal as \xHH.
void fill_usb_attributes(dos::SerialPort& port, const std::string& usb) {
  port.usb_id = visible_name(attribute(usb + "/idVendor") + ":" + attribute(usb + "/idProduct"));
  port.maker = visible_name(attribute(usb + "/manufacturer"));
  port.product = visible_name(attribute(usb + "/product"));
  port.serial_number = visible_name(attribute(usb + "/serial"));
}

// The first link of /dev/serial/by-id (in name order) that leads to the
// device `name`, "" when none does.
std::string stable_name_of(const std::string& root, const std::string& name) {
  std::string by_id = root + "/dev/serial/by-id";
  std::vector<std::string> links = entries_of(by_id);
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    char target[PATH_MAX];
    ssize_t length = ::readlink((by_id + "/" + link).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (base_name(target) == name) return "/dev/serial/by-id/" + link;
  }
  return {};
}

// "ttyUSB10" sorts as ("ttyUSB", 10).
std::tuple<std::string, long, std::string> sort_key(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  std::string number = name.substr(digits);
  long value = number.empty() || number.size() > 9 ? -1 : std::stol(number);
  return {name.substr(0, digits), value, name};
}

}  // namespace

std::vector<dos::SerialPort> list_serial_ports(const std::string& root) {
  std::string top = root == "/" ? std::string() : root;
  std::string class_tty = top + "/sys/class/tty";
  std::string devices_root = resolved(top + "/sys/devices");
  std::vector<std::string> names = entries_of(class_tty);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
  std::vector<dos::SerialPort> ports;
  for (const std::string& name : names) {
    std::string tty = class_tty + "/" + name;
    std::string device = resolved(tty + "/device");
    if (device.empty() || attribute(tty + "/type") == port_type_unknown) continue;
    dos::SerialPort port;
    port.device = "/dev/" + name;
    port.stable_name = stable_name_of(top, name);
    port.driver = driver_of(device, devices_root);
    std::string usb = usb_device_of(device, devices_root);
    if (!usb.empty()) fill_usb_attributes(port, usb);
    LockHolder holder = lock_holder(top + "/var/lock", top + "/proc", name);
    port.locked = holder.locked;
    port.lock_pid = holder.pid;
    port.lock_holder_runs = holder.running;
    port.lock_holder = holder.process;
    ports.push_back(port);
  }
  return ports;
}

}  // namespace pc::internal

namespace pc::dos {

std::vector<SerialPort> serial_ports() {
  std::string root = "/";
  if (const internal::HostStandIns* s = internal::host_stand_ins()) {
    root = s->system_root ? s->system_root() : std::string();
    if (root.empty()) return {};
    return internal::list_serial_ports(root);
  }
  // Another user can make the listing wait (a FIFO or a hung file system
  // where sysfs or the lock folder has a file): a break signal ends it.
  machine::let_break_signals_end_the_process();
  std::vector<SerialPort> ports = internal::list_serial_ports(root);
  machine::hold_break_signals_again();
  return ports;
}

}  // namespace pc::dos
