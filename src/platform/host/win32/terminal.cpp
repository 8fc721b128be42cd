// The console under the live status line on Windows: CONOUT$, the console
// the program runs in, never a redirected standard output.
#include "platform/host/terminal.h"

#include <windows.h>

#include "platform/host/host_stand_ins.h"
#include "platform/host/standard_streams.h"
#include "platform/host/win32/console.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

// Answers kept for the life of the process: `tried` and `stdout_checked` record that a look was
// made, whatever came of it. A valid `output` stays open here, so callers of console_output() must
// not close it.
struct Console {
  HANDLE output = INVALID_HANDLE_VALUE;
  bool tried = false;
  bool stdout_shared = false;
  bool stdout_checked = false;
};

Console& console() {
  static Console c;
  return c;
}

// GetConsoleMode fails on files and pipes, which makes it the test; the mode itself is not used.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

HANDLE console_output() {
  Console& c = console();
  if (!c.tried) {
    // Set before the open, so a failure is remembered too and later calls return
    // INVALID_HANDLE_VALUE at once.
    c.tried = true;
    // Read access is asked for as well because the mode and screen buffer queries need it.
    c.output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!is_console(c.output)) {
      if (c.output != INVALID_HANDLE_VALUE) CloseHandle(c.output);
      c.output = INVALID_HANDLE_VALUE;
    }
  }
  return c.output;
}

bool stdout_shares_terminal() {
  Console& c = console();
  if (const HostStandIns* r = host_stand_ins()) return r->stdout_on_terminal();
  if (!c.stdout_checked) {
    c.stdout_checked = true;
    c.stdout_shared = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
  }
  return c.stdout_shared;
}

bool terminal_usable() {
  if (host_stand_ins() != nullptr) return true;
  return console_output() != INVALID_HANDLE_VALUE;
}

int terminal_columns() {
  if (const HostStandIns* r = host_stand_ins()) return r->terminal_columns();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console_output(), &info)) return default_terminal_columns;
  // Window edges are inclusive: Left 0 and Right 79 make 80 columns.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : default_terminal_columns;
}

void write_terminal(const std::string& bytes) {
  if (const HostStandIns* r = host_stand_ins()) {
    r->write_terminal(bytes);
    return;
  }
  // Text still buffered for standard output goes out first, or it would appear after these bytes
  // on a shared console.
  flush_stdout();
  HANDLE output = console_output();
  if (output == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace pc::internal

namespace pc {

bool stdin_is_terminal() {
  if (internal::host_stand_ins() != nullptr) return false;
  return internal::is_console(GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace pc
