// Keys for DOS 08h on Windows. A console on standard input is read as key
// events (ReadConsoleInputW) in a mode with no line editing and no echo,
// with Ctrl-C still a break event; its keys map to PC key codes (Enter 13,
// Backspace 8, Escape 27, cursor, function, Home/End/Insert/Delete keys as 0
// and a scan code). A pipe or file gives its bytes as they are, except that
// a LF not preceded by CR reads as Enter.
#include "platform/host/keys.h"

#include <windows.h>

#include <deque>

#include "platform/host/host_stand_ins.h"
#include "platform/host/standard_streams.h"
#include "platform/host/win32/console_keys.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/machine/win32/console_events.h"

namespace pc::internal {
namespace {

constexpr std::uint8_t key_enter = 13;
constexpr std::uint8_t key_extended = 0;
constexpr std::uint8_t byte_cr = 13;
constexpr std::uint8_t byte_lf = 10;

// PC scan codes of the extended keys, by virtual-key code.
struct ExtendedKey {
  WORD virtual_key;
  std::uint8_t scan;
};
constexpr ExtendedKey extended_keys[] = {
    {VK_F1, 59},   {VK_F2, 60},   {VK_F3, 61},     {VK_F4, 62},     {VK_F5, 63},    {VK_F6, 64},
    {VK_F7, 65},   {VK_F8, 66},   {VK_F9, 67},     {VK_F10, 68},    {VK_F11, 133},  {VK_F12, 134},
    {VK_HOME, 71}, {VK_UP, 72},   {VK_PRIOR, 73},  {VK_LEFT, 75},   {VK_RIGHT, 77}, {VK_END, 79},
    {VK_DOWN, 80}, {VK_NEXT, 81}, {VK_INSERT, 82}, {VK_DELETE, 83},
};

struct KeyReader {
  bool examined = false;
  bool is_console = false;
  bool raw = false;
  DWORD saved_mode = 0;
  std::deque<std::uint8_t> pending;  // codes still to hand out
  bool previous_was_cr = false;      // redirected input
};

KeyReader& reader() {
  static KeyReader r;
  return r;
}

HANDLE input() {
  return GetStdHandle(STD_INPUT_HANDLE);
}

void examine_input() {
  KeyReader& r = reader();
  if (r.examined) return;
  r.examined = true;
  r.is_console = host_stand_ins() == nullptr && GetConsoleMode(input(), &r.saved_mode);
  if (!r.is_console) return;
  DWORD raw = r.saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                 ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT);
  raw |= ENABLE_PROCESSED_INPUT;  // Ctrl-C stays a break event
  r.raw = SetConsoleMode(input(), raw);
}

std::uint8_t scan_of(WORD virtual_key) {
  for (const ExtendedKey& k : extended_keys) {
    if (k.virtual_key == virtual_key) return k.scan;
  }
  return 0;
}

}  // namespace

bool pc_codes_of(const INPUT_RECORD& record, std::deque<std::uint8_t>& pending) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  WORD repeat = key.wRepeatCount == 0 ? 1 : key.wRepeatCount;
  wchar_t c = key.uChar.UnicodeChar;
  std::uint8_t scan = scan_of(key.wVirtualKeyCode);
  for (WORD i = 0; i < repeat; ++i) {
    if (scan != 0) {
      pending.push_back(key_extended);
      pending.push_back(scan);
    } else if (key.wVirtualKeyCode == VK_ESCAPE) {
      pending.push_back(27);
    } else if (c != 0 && c < 0x100) {
      pending.push_back(static_cast<std::uint8_t>(c));
    } else {
      return i > 0;
    }
  }
  return true;
}

namespace {

bool console_key(std::uint8_t& code) {
  KeyReader& r = reader();
  while (r.pending.empty()) {
    machine::wait_for_object(input(), INT64_MAX);
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(input(), &record, 1, &got)) return false;
    if (got == 1) pc_codes_of(record, r.pending);
  }
  code = r.pending.front();
  r.pending.pop_front();
  return true;
}

bool redirected_key(std::uint8_t& code) {
  KeyReader& r = reader();
  std::uint8_t byte = 0;
  if (!read_stdin_raw(byte)) return false;
  code = (byte == byte_lf && !r.previous_was_cr) ? key_enter : byte;
  r.previous_was_cr = byte == byte_cr;
  return true;
}

}  // namespace

bool read_key(std::uint8_t& code) {
  flush_stdout();  // the prompt and the echo so far are on the screen before the wait
  examine_input();
  return reader().is_console ? console_key(code) : redirected_key(code);
}

void restore_terminal() {
  KeyReader& r = reader();
  if (!r.raw) return;
  SetConsoleMode(input(), r.saved_mode);
  r.raw = false;
}

void restore_terminal_at_crash() {
  KeyReader& r = reader();
  if (r.raw) SetConsoleMode(input(), r.saved_mode);
}

void put_terminal_mode_back() {}

void reset_key_reader() {
  restore_terminal();
  reader() = KeyReader{};
}

// The test library's own key input is POSIX's; on Windows the keys come
// from standard input or the test library's stand-ins.
void set_key_input_fd(int /*fd*/) {
  restore_terminal();
  reader() = KeyReader{};
}

}  // namespace pc::internal
