// The serial ports of the machine as sysfs, /dev/serial/by-id and the lock
// folder show them, for "rovatel --list". Nothing here opens a device: an
// open can reset a board, and a port may be the machine's console.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_services.h"

namespace pc::internal {

// The ports under `root` ("/" for the machine itself; a test's folder
// holding sys/, dev/, var/lock/ and proc/ stands in for it), by name:
// ttyS0 before ttyS1 before ttyS10, ttyACM before ttyUSB.
std::vector<dos::SerialPort> list_serial_ports(const std::string& root);

}  // namespace pc::internal
