// Standard output, standard input, the controlling terminal, the platform's
// stderr lines, and the streams redirected by the test library.
#include "platform/host/standard_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/keys.h"
#include "platform/host/run_display.h"
#include "platform/host/run_trace.h"
#include "platform/host/status_line.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

constexpr std::size_t stdout_buffer_size = 8192;
constexpr std::size_t stdin_buffer_size = 4096;
// One write after poll() said the descriptor can take more: a pipe then
// takes PIPE_BUF bytes without blocking.
constexpr std::size_t write_chunk_size = PIPE_BUF;

struct HostStreams {
  const HostStandIns* stand_ins = nullptr;

  std::string stdout_pending;
  std::size_t stdout_written = 0;  // the part of stdout_pending already written
  bool stdout_line_open = false;   // the last byte written was no line feed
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
};

HostStreams& streams() {
  static HostStreams s;
  return s;
}

// One write of at most a chunk once `fd` can take more, the signals let
// through while it can't. The bytes written (0 after EINTR or EAGAIN), or -1
// when the descriptor refuses (EPIPE, EIO, ...) or the wait's bound passed.
ssize_t write_when_ready(int fd, const char* bytes, std::size_t count) {
  if (!wait_for_descriptor(fd, POLLOUT, INT64_MAX)) return -1;
  ssize_t n = ::write(fd, bytes, std::min(count, write_chunk_size));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return n;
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

// Reads standard input once it has something, the signals let through
// while it has nothing (a slow pipe, a terminal). What standard output holds
// is on its way first: a prompt or a progress message shows before the wait.
bool refill_stdin() {
  HostStreams& s = streams();
  run_trace::flush();  // the read may wait long: the trace so far is on disk first
  flush_stdout();
  while (true) {
    wait_for_descriptor(STDIN_FILENO, POLLIN, INT64_MAX);
    ssize_t n = ::read(STDIN_FILENO, s.stdin_buffer, sizeof s.stdin_buffer);
    if (n > 0) {
      s.stdin_next = 0;
      s.stdin_count = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

bool write_to_host(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write_when_ready(fd, bytes, count);
    if (n < 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void open_missing_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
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
  flush_stdout();  // what standard output holds shows before the banner
  int fd = console_fd();
  if (fd < 0) return;
  char c = static_cast<char>(byte);
  write_to_host(fd, &c, 1);
}

// The pending text is written from where the last write stopped, and
// looked at again after each wait: a flush entered from the wait (the int
// 23h handler ending the process) goes on with it rather than repeat it.
void flush_stdout() {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr || s.stdout_pending.empty()) return;
  ignore_sigpipe_once();
  while (!s.stdout_broken && s.stdout_written < s.stdout_pending.size()) {
    // A closed or failing stdout, or one that takes nothing within the bound
    // of a signal's exit: the rest is dropped and the run goes on silently.
    if (!wait_for_descriptor(STDOUT_FILENO, POLLOUT, INT64_MAX)) {
      s.stdout_broken = true;
      break;
    }
    if (s.stdout_written >= s.stdout_pending.size()) break;
    ssize_t n = ::write(STDOUT_FILENO, s.stdout_pending.data() + s.stdout_written,
                        std::min(s.stdout_pending.size() - s.stdout_written, write_chunk_size));
    if (n < 0 && errno != EINTR && errno != EAGAIN) s.stdout_broken = true;
    if (n > 0) s.stdout_written += static_cast<std::size_t>(n);
  }
  s.stdout_pending.clear();
  s.stdout_written = 0;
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
  write_to_host(STDERR_FILENO, line.data(), line.size());
}

// Written as the standard-output service writes, but without its call
// boundary: this is called on the way out of the process, from inside the
// machine's own checks.
void end_open_stdout_line() {
  HostStreams& s = streams();
  if (!s.stdout_line_open) return;
  constexpr std::string_view line_end = "\r\n";
  note_stdout(line_end);
  s.stdout_line_open = false;
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stdout(line_end);
    return;
  }
  s.stdout_pending.append(line_end);
}

void use_stand_ins(const HostStandIns* stand_ins) {
  HostStreams& s = streams();
  s.stand_ins = stand_ins;
  s.stdout_line_open = false;
  s.stdout_pending.clear();
  s.stdout_written = 0;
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
  if (!text.empty()) s.stdout_line_open = text.back() != '\n';
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stdout(text);
    return;
  }
  s.stdout_pending.append(text);
  if (s.stdout_pending.size() >= internal::stdout_buffer_size) internal::flush_stdout();
}

void write_stderr_line(std::string_view text) {
  internal::call_boundary();
  internal::stderr_line("rovatel: " + std::string(text));
}

void write_stdout_byte(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  write_stdout(std::string_view(&c, 1));
}

void write_stdout_name(std::string_view name) {
  write_stdout(internal::visible_name(name));
}

bool stdout_is_terminal() {
  if (const internal::HostStandIns* r = internal::host_stand_ins()) {
    return r->stdout_on_terminal();
  }
  return ::isatty(STDOUT_FILENO) == 1;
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

}  // namespace pc::dos
