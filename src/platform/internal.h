// Seams inside the platform layer, between the machine (CPU, PIC, UARTs,
// clock, BIOS, signals: machine.cpp and friends) and the host services
// (tty backend, keys, console, standard streams, files: tty_line.cpp,
// keys.cpp, host_io.cpp, dos_services.cpp). Not for ROVATEL's code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/line.h"

namespace pc::internal {

// --- provided by the machine ---

// A platform-call boundary: delivers pending hardware interrupts when the
// interrupt flag is set, and runs the int 23h vector for a pending SIGINT,
// SIGTERM or SIGHUP. Every DOS service calls it on entry.
void call_boundary();

// Gives every attached device back (termios, DTR, RTS, break as found).
// Idempotent; called on every way out of the process.
void detach_all_devices();

// --- provided by the host services ---

// Opens, locks and configures the tty at `path` for COMn. On failure
// returns null and sets `reason` to the system's reason.
std::unique_ptr<LineBackend> open_tty_line(const std::string& path, std::string& reason);

// One key for DOS 08h from standard input: a terminal in raw mode with the
// key mapping, or a pipe/file with the redirected rule. False at end of
// input.
bool read_key(std::uint8_t& code);
// Puts the terminal back as it was before the first read_key. Idempotent.
void restore_terminal();

// BIOS teletype output: to the controlling terminal (/dev/tty) when there is
// one, else dropped; in test mode to the console capture.
void console_write(std::uint8_t byte);

// The platform's own error line on stderr, ended by LF.
void stderr_line(std::string_view text);
void flush_stdout();

void set_arguments(std::vector<std::string> arguments);

// Test mode: standard input from a string, standard output, console and
// stderr into captures.
void set_test_io(bool on);
void set_test_stdin(std::string_view bytes);
std::string& test_stdout();
std::string& test_console();
std::string& test_stderr();

}  // namespace pc::internal
