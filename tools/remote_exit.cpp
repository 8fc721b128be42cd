/*
 * A stop signal only sets a flag here; pump() reads it through stop_signal_number() and calls
 * finish(), so the clean-up runs in ordinary code and not inside the handler. make_link() records
 * the path once the link exists, and finish() unlinks that path. finish() then reports lost bytes
 * and settles the exit status.
 */
#include "remote_exit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "remote_line.h"
#include "remote_options.h"

namespace remote {

namespace {

volatile sig_atomic_t stop_signal = 0;
std::string link_to_remove;

void on_signal(int number) {
  stop_signal = number;
}

}  // namespace

void install_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int stop_signal_number() {
  return stop_signal;
}

void make_link(const std::string& link_path, const std::string& device_path) {
  struct stat st {};
  // lstat() looks at the link itself, so a leftover link whose target is gone is still found and
  // replaced.
  if (lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) usage_error(link_path + " exists and is not a link");
    unlink(link_path.c_str());
  }
  if (symlink(device_path.c_str(), link_path.c_str()) != 0) {
    usage_error("can't link " + link_path + ": " + std::strerror(errno));
  }
  link_to_remove = link_path;
}

[[noreturn]] void finish(const Remote& r, int status) {
  if (!link_to_remove.empty()) unlink(link_to_remove.c_str());
  if (r.dropped_while_busy > 0) {
    std::cerr << "rovatel-remote: " << r.dropped_while_busy
              << " bytes lost: they came while the device was busy after a line\n";
  }
  // `lost` already includes dropped_while_busy: with 12 lost and 5 of them dropped while busy, 7
  // are put down to the full buffer.
  if (r.lost > r.dropped_while_busy) {
    std::cerr << "rovatel-remote: " << r.lost - r.dropped_while_busy
              << " bytes lost: the buffer was full\n";
  }
  if (r.lost > 0) {
    if (status == exit_done) status = exit_overflow;
  }
  std::exit(status);
}

}  // namespace remote
