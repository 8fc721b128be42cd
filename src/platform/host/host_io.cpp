// Standard output, the controlling terminal, the platform's stderr lines, the
// program's arguments, and the streams redirected by the test library.
#include "platform/host/host_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/run_display.h"
#include "platform/host/run_trace.h"
#include "platform/machine/machine.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

constexpr std::size_t stdout_buffer_size = 8192;
constexpr std::size_t stdin_buffer_size = 4096;

struct HostStreams {
  const HostStandIns* stand_ins = nullptr;

  std::string stdout_pending;
  bool stdout_broken = false;
  bool sigpipe_ignored = false;

  int console_fd = -1;
  bool console_tried = false;

  std::uint8_t stdin_buffer[stdin_buffer_size] = {};
  std::size_t stdin_next = 0;
  std::size_t stdin_count = 0;
  bool stdin_ended = false;
  // The Linux text rule of read_stdin_byte: the last raw byte was a CR; a
  // LF is owed behind the CR given in place of a lone LF.
  bool stdin_after_return = false;
  bool stdin_owes_line_feed = false;

  std::vector<std::string> arguments;
};

HostStreams& streams() {
  static HostStreams s;
  return s;
}

// Writes all of `bytes` to `fd`, riding out EINTR and partial writes. False
// when the descriptor refuses (EPIPE, EIO, ...).
bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// A reader that has gone away must not end the run by SIGPIPE: the write
// then fails with EPIPE and the output is dropped.
void ignore_sigpipe_once() {
  HostStreams& s = streams();
  if (s.sigpipe_ignored) return;
  ::signal(SIGPIPE, SIG_IGN);
  s.sigpipe_ignored = true;
}

int console_fd() {
  HostStreams& s = streams();
  if (!s.console_tried) {
    s.console_tried = true;
    s.console_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  return s.console_fd;
}

bool refill_stdin() {
  HostStreams& s = streams();
  run_trace::flush();  // the read may wait long: the trace so far is on disk first
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, s.stdin_buffer, sizeof s.stdin_buffer);
    if (n > 0) {
      s.stdin_next = 0;
      s.stdin_count = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of input, or an input that can no longer be read: either way the
    // input has ended for the program.
    s.stdin_ended = true;
    return false;
  }
}

}  // namespace

const HostStandIns* host_stand_ins() {
  return streams().stand_ins;
}

bool read_stdin_raw(std::uint8_t& byte) {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr) return s.stand_ins->read_stdin(byte);
  if (s.stdin_next >= s.stdin_count) {
    if (s.stdin_ended || !refill_stdin()) return false;
  }
  byte = s.stdin_buffer[s.stdin_next++];
  return true;
}

void console_write(std::uint8_t byte) {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_console(byte);
    return;
  }
  int fd = console_fd();
  if (fd < 0) return;
  char c = static_cast<char>(byte);
  write_all(fd, &c, 1);
}

void flush_stdout() {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr || s.stdout_pending.empty()) return;
  if (!s.stdout_broken) {
    ignore_sigpipe_once();
    if (!write_all(STDOUT_FILENO, s.stdout_pending.data(), s.stdout_pending.size())) {
      s.stdout_broken = true;  // a closed or failing stdout: keep going silently
    }
  }
  s.stdout_pending.clear();
}

void stderr_line(std::string_view text) {
  HostStreams& s = streams();
  status_clear();  // the message must not land on a live status line
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stderr_line(text);
    return;
  }
  flush_stdout();  // keeps the order of the two streams on a shared terminal
  ignore_sigpipe_once();
  std::string line(text);
  line.push_back('\n');
  write_all(STDERR_FILENO, line.data(), line.size());
}

void set_arguments(std::vector<std::string> arguments) {
  streams().arguments = std::move(arguments);
}

void use_stand_ins(const HostStandIns* stand_ins) {
  HostStreams& s = streams();
  s.stand_ins = stand_ins;
  s.stdout_pending.clear();
  reset_status_line();
  restart_stdin();
  reset_run_display();
}

void restart_stdin() {
  HostStreams& s = streams();
  s.stdin_after_return = false;
  s.stdin_owes_line_feed = false;
  reset_key_reader();
}

}  // namespace pc::internal

namespace pc::dos {

void write_stdout(std::string_view text) {
  internal::call_boundary();
  internal::note_stdout(text);
  internal::HostStreams& s = internal::streams();
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stdout(text);
    return;
  }
  s.stdout_pending.append(text);
  if (s.stdout_pending.size() >= internal::stdout_buffer_size) internal::flush_stdout();
}

void write_stdout_byte(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  write_stdout(std::string_view(&c, 1));
}

// Linux text ends its lines with a LF alone: such a LF is given as CR LF, the
// line end of DOS text, so that both kinds of text send the same.
bool read_stdin_byte(std::uint8_t& byte) {
  constexpr std::uint8_t carriage_return = 0x0D;
  constexpr std::uint8_t line_feed = 0x0A;
  internal::call_boundary();
  internal::HostStreams& s = internal::streams();
  if (s.stdin_owes_line_feed) {
    s.stdin_owes_line_feed = false;
    byte = line_feed;
    return true;
  }
  if (!internal::read_stdin_raw(byte)) return false;
  if (byte == line_feed && !s.stdin_after_return) {
    byte = carriage_return;
    s.stdin_owes_line_feed = true;
  }
  s.stdin_after_return = byte == carriage_return && !s.stdin_owes_line_feed;
  return true;
}

std::size_t argument_count() {
  return internal::streams().arguments.size();
}

std::string_view argument(std::size_t index) {
  const auto& arguments = internal::streams().arguments;
  return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view{};
}

}  // namespace pc::dos
