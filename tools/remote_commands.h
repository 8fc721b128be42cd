// What the script's commands do on the line. Each returns 0 when done, else
// the exit status (exit_timeout, exit_closed, exit_usage).
#pragma once

#include <optional>
#include <string>

#include "remote_line.h"

namespace remote {

// send TEXT: once the other end has opened the line.
int run_send(Remote& r, const std::string& text);
// expect TEXT: consumes until TEXT has been seen, at most --timeout.
int run_expect(Remote& r, const std::string& text);
// capture FILE [until TEXT]: writes what is consumed to `path` until
// `until` (not written) arrives, or until the line closes; --timeout counts
// from the last byte.
int run_capture(Remote& r, const std::string& path, const std::optional<std::string>& until);
// wait-close: consumes and drops until the other end closes the line;
// --timeout counts from the last byte received.
int run_wait_close(Remote& r);
// sleep MS: received bytes wait in the buffer meanwhile.
int run_sleep(Remote& r, long ms);
// drain: drops what is waiting in the buffer.
int run_drain(Remote& r);

}  // namespace remote
