/*
 * Asks the platform layer for the serial ports and writes each as one line, in the order they were
 * returned. A line is built as a string from the port's fields: device and driver are there in
 * each line, while the USB, stable name and lock parts are left out when the port has none.
 */
#include "driver/port_list.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view field_gap = "  ";
constexpr std::string_view no_ports_message = "no serial ports found";

// A USB string in double quotes, so that its blanks stay with it.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string usb_fields(const pc::dos::SerialPort& port) {
  std::string fields = "usb " + port.usb_id;
  if (!port.maker.empty()) fields += " " + quoted(port.maker);
  if (!port.product.empty()) fields += " " + quoted(port.product);
  // The word "serial" marks this string, since maker and product before it may be missing.
  if (!port.serial_number.empty()) fields += " serial " + quoted(port.serial_number);
  return fields;
}

// "locked by 1234 (minicom)", "stale lock of 1234", "locked (no pid)".
std::string lock_field(const pc::dos::SerialPort& port) {
  // Tested first: without a pid there is no holder to call running or gone.
  if (port.lock_pid == 0) return "locked (no pid in the lock file)";
  std::string pid = std::to_string(port.lock_pid);
  if (!port.lock_holder_runs) return "stale lock of " + pid;
  return "locked by " + pid + (port.lock_holder.empty() ? "" : " (" + port.lock_holder + ")");
}

std::string port_line(const pc::dos::SerialPort& port) {
  std::string line = port.device;
  // The "-" keeps the driver the second field of each line.
  line += std::string(field_gap) + (port.driver.empty() ? "-" : port.driver);
  if (!port.usb_id.empty()) line += std::string(field_gap) + usb_fields(port);
  if (!port.stable_name.empty()) line += std::string(field_gap) + port.stable_name;
  if (port.locked) line += std::string(field_gap) + lock_field(port);
  return line;
}

}  // namespace

void write_port_list() {
  std::vector<pc::dos::SerialPort> ports = pc::dos::serial_ports();
  if (ports.empty()) {
    pc::dos::write_stdout(no_ports_message);
    pc::dos::write_stdout(line_end);
  }
  for (const pc::dos::SerialPort& port : ports) {
    pc::dos::write_stdout(port_line(port));
    pc::dos::write_stdout(line_end);
  }
}
