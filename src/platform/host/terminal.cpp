// The controlling terminal (/dev/tty) under the live status line.
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host_stand_ins.h"
#include "platform/host/standard_streams.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

struct ControllingTerminal {
  int fd = -1;
  bool tried = false;
  bool stdout_shared = false;
  bool stdout_checked = false;
};

ControllingTerminal& terminal() {
  static ControllingTerminal t;
  return t;
}

int controlling_terminal_fd() {
  ControllingTerminal& t = terminal();
  if (!t.tried) {
    t.tried = true;
    t.fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  return t.fd;
}

}  // namespace

// Standard output is the controlling terminal itself: tcgetsid answers only
// for the calling process's own controlling terminal.
bool stdout_shares_terminal() {
  ControllingTerminal& t = terminal();
  if (const HostStandIns* r = host_stand_ins()) return r->stdout_on_terminal();
  if (!t.stdout_checked) {
    t.stdout_checked = true;
    t.stdout_shared = ::isatty(STDOUT_FILENO) == 1 && ::tcgetsid(STDOUT_FILENO) != -1;
  }
  return t.stdout_shared;
}

// A background job must not write to the terminal (it would be stopped by
// SIGTTOU where the terminal asks for that, or scribble over the shell).
bool terminal_usable() {
  if (host_stand_ins() != nullptr) return true;
  int fd = controlling_terminal_fd();
  return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp();
}

int terminal_columns() {
  if (const HostStandIns* r = host_stand_ins()) return r->terminal_columns();
  winsize size{};
  if (::ioctl(controlling_terminal_fd(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return default_terminal_columns;
  }
  return size.ws_col;
}

void write_terminal(const std::string& bytes) {
  if (const HostStandIns* r = host_stand_ins()) {
    r->write_terminal(bytes);
    return;
  }
  // What standard output holds shows first; a terminal that went away or
  // takes nothing at a signal's exit loses the line: it is only a courtesy.
  flush_stdout();
  write_to_host(terminal().fd, bytes.data(), bytes.size());
}

}  // namespace pc::internal

namespace pc {

bool stdin_is_terminal() {
  if (internal::host_stand_ins() != nullptr) return false;
  return ::isatty(STDIN_FILENO) == 1 && ::tcgetsid(STDIN_FILENO) != -1;
}

}  // namespace pc
