// How rovatel-remote ends: its exit statuses, the signals that stop it, and
// the link to the device end that it removes at exit.
#pragma once

#include <string>

namespace remote {

struct Remote;

enum Exit {
  exit_done = 0,
  exit_usage = 1,
  exit_timeout = 2,
  exit_closed = 3,
  exit_overflow = 4,
  exit_mismatch = 5
};

// SIGINT, SIGTERM and SIGHUP stop the run at its next wait; SIGPIPE is
// ignored, so that a closed connection shows as a failed write.
void install_signals();
// The signal that asked the run to stop, or 0.
int stop_signal_number();

// Makes `link_path` a symbolic link to `device_path`, removed at exit.
void make_link(const std::string& link_path, const std::string& device_path);

// Removes the link, says how many bytes were lost (a clean end with bytes
// lost becomes exit_overflow) and exits with `status`.
[[noreturn]] void finish(const Remote& r, int status);

}  // namespace remote
