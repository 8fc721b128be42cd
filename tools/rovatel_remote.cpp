// rovatel-remote: plays a remote host or machine tool on the far end of a
// pty pair (or of an RFC 2217 connection on the loopback). It opens the
// pair, prints the path of the device end (and can link a path to it),
// waits for a program to open and configure that end, then runs a small
// script: send text, wait for text, capture what arrives to a file. What
// arrives goes through a small buffer that is consumed at a set rate, like
// a machine tool's, with XOFF sent when the buffer fills and XON when it has
// drained. With --replay it plays the far end of a recorded run trace.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

#include "remote_exit.h"
#include "remote_line.h"
#include "remote_options.h"
#include "remote_script.h"
#include "replay_engine.h"

int main(int argc, char** argv) {
  remote::Remote r;
  r.options = remote::parse_options(argc, argv);
  remote::install_signals();
  replay::Plan plan;
  if (!r.options.replay_path.empty()) {
    plan = remote::read_replay_plan(r.options.replay_path);
    // What comes is all kept and checked; the replay's flow is the trace's.
    r.options.flow = false;
    r.options.buffer_size = std::numeric_limits<long>::max();
  }
  if (remote::on_network(r)) {
    std::cout << remote::listen_on_loopback(r) << std::endl;
  } else {
    std::string device_path;
    r.master = remote::open_pair(device_path);
    if (r.master < 0) {
      std::cerr << "rovatel-remote: can't open a pty pair: " << std::strerror(errno) << "\n";
      return remote::exit_usage;
    }
    if (!r.options.link_path.empty()) remote::make_link(r.options.link_path, device_path);
    std::cout << device_path << std::endl;
  }
  if (!r.options.replay_path.empty()) remote::finish(r, remote::run_replay(r, std::move(plan)));
  for (const auto& command : r.options.commands) {
    int status = remote::run_command(r, command);
    if (status != 0) remote::finish(r, status);
  }
  remote::log(r, "script done; " + std::to_string(r.received) + " bytes received, XOFF sent " +
                     std::to_string(r.xoff_count) + " times, XON " + std::to_string(r.xon_count) +
                     " times");
  remote::linger_until_closed(r);
  remote::finish(r, remote::exit_done);
}
