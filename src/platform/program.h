// Starting and ending the emulated PC in a real process.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Starts the platform for a real run: keeps the arguments, blocks SIGINT,
// SIGTERM and SIGHUP (their handlers only set a flag; they are let through
// while resting), maps COM1 and COM2 to the devices named by ROVATEL_COM1 and
// ROVATEL_COM2 (defaults /dev/ttyS0 and /dev/ttyS1, on Windows \\.\COM1 and
// \\.\COM2; a device is opened only at ROVATEL's first touch of its ports)
// and starts the real clock.
void start(int argc, char** argv);

// Ends the process with `status`, after giving back every attached device
// and flushing standard output (DOS 4Ch ends here too).
[[noreturn]] void end_process(int status);

// A device that can't be used: one line on stderr naming COMn, the path and
// the reason, every attached device given back, exit status 7.
[[noreturn]] void device_unusable(int com, const std::string& path, const std::string& reason);

// Exit status of a device that can't be used.
inline constexpr int status_device_unusable = 7;

}  // namespace pc
