// Keys for DOS 08h. A terminal on standard input is put in raw, unechoed,
// unbuffered mode (ISIG kept, so Ctrl-C still raises SIGINT) and its key
// sequences are mapped to PC key codes; a pipe or file gives its bytes as
// they are, except that a LF not preceded by CR reads as Enter.
#include "platform/host/keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/host/host_stand_ins.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/signals.h"

namespace pc::internal {
namespace {

constexpr std::uint8_t key_enter = 13;
constexpr std::uint8_t key_backspace = 8;
constexpr std::uint8_t key_escape = 27;
constexpr std::uint8_t key_extended = 0;
constexpr std::uint8_t byte_cr = 13;
constexpr std::uint8_t byte_lf = 10;
constexpr std::uint8_t byte_ctrl_h = 8;
constexpr int lone_escape_ms = 50;
constexpr int sequence_byte_ms = 50;

// PC scan codes of the extended keys.
constexpr std::uint8_t scan_f1 = 59;
constexpr std::uint8_t scan_home = 71;
constexpr std::uint8_t scan_up = 72;
constexpr std::uint8_t scan_page_up = 73;
constexpr std::uint8_t scan_left = 75;
constexpr std::uint8_t scan_right = 77;
constexpr std::uint8_t scan_end = 79;
constexpr std::uint8_t scan_down = 80;
constexpr std::uint8_t scan_page_down = 81;
constexpr std::uint8_t scan_insert = 82;
constexpr std::uint8_t scan_delete = 83;
constexpr std::uint8_t scan_f11 = 133;
constexpr std::uint8_t scan_f12 = 134;
constexpr std::uint8_t scan_none = 0xFF;  // a sequence that is no PC key

struct KeyReader {
  int fd = STDIN_FILENO;
  bool examined = false;
  bool is_terminal = false;
  bool raw = false;
  termios saved{};
  termios raw_mode{};  // the mode set for the dialogue, put back after a stop
  std::uint8_t erase = 127;
  std::deque<std::uint8_t> pending;  // codes still to hand out, or bytes read ahead
  bool previous_was_cr = false;      // redirected input
};

KeyReader& reader() {
  static KeyReader r;
  return r;
}

void examine_input() {
  KeyReader& r = reader();
  if (r.examined) return;
  r.examined = true;
  r.is_terminal =
      host_stand_ins() == nullptr && ::isatty(r.fd) == 1 && ::tcgetattr(r.fd, &r.saved) == 0;
  if (!r.is_terminal) return;
  if (r.saved.c_cc[VERASE] != _POSIX_VDISABLE) r.erase = r.saved.c_cc[VERASE];
  termios raw = r.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  r.raw_mode = raw;
  r.raw = ::tcsetattr(r.fd, TCSANOW, &raw) == 0;
}

// Waits up to `timeout_ms` (-1: without end) for the key input to become
// readable. The signals are let through while waiting and acted on at once,
// as DOS notices Ctrl-Break inside its key service.
bool wait_readable(int fd, int timeout_ms) {
  constexpr std::int64_t ns_per_ms = 1'000'000;
  return wait_for_descriptor(fd, POLLIN,
                             wait_deadline_ns(timeout_ms < 0 ? -1 : timeout_ms * ns_per_ms));
}

// One byte from the terminal; false at its end (hang-up, error).
bool terminal_byte(std::uint8_t& byte, int timeout_ms) {
  KeyReader& r = reader();
  if (!r.pending.empty()) {
    byte = r.pending.front();
    r.pending.pop_front();
    return true;
  }
  while (true) {
    if (!wait_readable(r.fd, timeout_ms)) return false;
    std::uint8_t chunk[64];
    ssize_t n = ::read(r.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    r.pending.insert(r.pending.end(), chunk + 1, chunk + n);
    byte = chunk[0];
    return true;
  }
}

std::uint8_t scan_of_tilde(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan_home;
    case 2:
      return scan_insert;
    case 3:
      return scan_delete;
    case 4:
    case 8:
      return scan_end;
    case 5:
      return scan_page_up;
    case 6:
      return scan_page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(scan_f1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(scan_f1 + 5 + number - 17);
    case 23:
      return scan_f11;
    case 24:
      return scan_f12;
    default:
      return scan_none;
  }
}

std::uint8_t scan_of_final(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return scan_up;
    case 'B':
      return scan_down;
    case 'C':
      return scan_right;
    case 'D':
      return scan_left;
    case 'H':
      return scan_home;
    case 'F':
      return scan_end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<std::uint8_t>(scan_f1 + final_byte - 'P');
    default:
      return scan_none;
  }
}

// The rest of a sequence after ESC and its introducer ('[' or 'O'):
// parameters, then a final byte. Modifiers (";5") are ignored.
std::uint8_t read_sequence(std::uint8_t introducer) {
  std::uint8_t byte = 0;
  if (!terminal_byte(byte, sequence_byte_ms)) return scan_none;
  if (introducer == '[' && byte == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
    if (!terminal_byte(byte, sequence_byte_ms)) return scan_none;
    return byte >= 'A' && byte <= 'E' ? static_cast<std::uint8_t>(scan_f1 + byte - 'A') : scan_none;
  }
  int first_number = -1;
  int number = -1;
  while (byte >= 0x20 && byte <= 0x3F) {  // parameter and intermediate bytes
    if (byte >= '0' && byte <= '9') {
      number = (number < 0 ? 0 : number * 10) + (byte - '0');
      if (number > 1000) number = 1000;
    } else if (byte == ';' && first_number < 0) {
      first_number = number;
      number = -1;
    }
    if (!terminal_byte(byte, sequence_byte_ms)) return scan_none;
  }
  if (first_number < 0) first_number = number;
  if (byte == '~') return scan_of_tilde(first_number);
  return scan_of_final(byte);
}

bool terminal_key(std::uint8_t& code) {
  KeyReader& r = reader();
  while (true) {
    std::uint8_t byte = 0;
    if (!terminal_byte(byte, -1)) return false;
    if (byte == r.erase || byte == byte_ctrl_h) {
      code = key_backspace;
      return true;
    }
    if (byte != key_escape) {
      code = byte;
      return true;
    }
    std::uint8_t next = 0;
    if (!terminal_byte(next, lone_escape_ms)) {
      code = key_escape;
      return true;
    }
    if (next != '[' && next != 'O') {  // ESC then an ordinary key
      r.pending.push_front(next);
      code = key_escape;
      return true;
    }
    std::uint8_t scan = read_sequence(next);
    if (scan == scan_none) continue;  // not a PC key: swallowed whole
    r.pending.push_front(scan);
    code = key_extended;
    return true;
  }
}

bool redirected_key(std::uint8_t& code) {
  KeyReader& r = reader();
  std::uint8_t byte = 0;
  if (r.fd != STDIN_FILENO && host_stand_ins() == nullptr) {
    ssize_t n;
    do {
      wait_readable(r.fd, -1);
      n = ::read(r.fd, &byte, 1);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    if (n != 1) return false;
  } else if (!read_stdin_raw(byte)) {
    return false;
  }
  code = (byte == byte_lf && !r.previous_was_cr) ? key_enter : byte;
  r.previous_was_cr = byte == byte_cr;
  return true;
}

}  // namespace

bool read_key(std::uint8_t& code) {
  flush_stdout();  // the prompt and the echo so far are on the screen before the wait
  examine_input();
  return reader().is_terminal ? terminal_key(code) : redirected_key(code);
}

void restore_terminal() {
  KeyReader& r = reader();
  if (!r.raw) return;
  ::tcsetattr(r.fd, TCSANOW, &r.saved);
  r.raw = false;
}

void restore_terminal_at_crash() {
  KeyReader& r = reader();
  if (r.raw) ::tcsetattr(r.fd, TCSANOW, &r.saved);
}

void put_terminal_mode_back() {
  KeyReader& r = reader();
  if (!r.raw || ::tcgetpgrp(r.fd) != ::getpgrp()) return;  // not ours now: the next SIGCONT
  ::tcsetattr(r.fd, TCSANOW, &r.raw_mode);
}

void reset_key_reader() {
  restore_terminal();
  int fd = reader().fd;
  reader() = KeyReader{};
  reader().fd = fd;
}

void set_key_input_fd(int fd) {
  restore_terminal();
  reader() = KeyReader{};
  reader().fd = fd < 0 ? STDIN_FILENO : fd;
}

}  // namespace pc::internal
