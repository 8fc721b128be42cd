// rovatel-remote's command line: the options, the commands (as arguments or
// from --script), checked before anything runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace remote {

struct Options {
  std::string link_path;
  std::string script_path;
  long rate_bps = 0;
  long buffer_size = 256;
  long xoff_at = -1;
  long xon_at = -1;
  bool flow = true;
  long timeout_s = 30;
  long linger_s = 5;
  bool quiet = false;
  long rfc2217_port = -1;  // -1: a pty
  std::string replay_path;
  bool any_data = false;
  long busy_after_line_ms = 0;  // drops what comes this long after each line end
  std::string prompt;           // sent once each line has been taken
  bool echo = false;            // each byte taken is sent back, as a console echoes
  // Line N (from 1) is answered with TEXT instead of the prompt.
  std::vector<std::pair<long, std::string>> line_answers;

  std::vector<std::string> commands;
};

// Reads the command line; --help and --version print and exit, a bad one
// exits with a usage error. Fills in the default XOFF and XON levels.
Options parse_options(int argc, char** argv);

// Says what is wrong and where help is, and exits with exit_usage.
[[noreturn]] void usage_error(const std::string& message);

}  // namespace remote
