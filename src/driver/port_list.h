// "rovatel --list": the serial ports of the machine, one a line, so that a
// user with several adapters can tell which device is which.
#pragma once

// Writes one line per serial port on standard output: the device, its
// driver, for USB the vendor:product, maker, product and serial number, its
// stable name under /dev/serial/by-id, and the holder of a lock file on it;
// a line saying so when there is none. No device is opened.
void write_port_list();
