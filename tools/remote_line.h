// The remote's line: the master of a pty pair, or (--rfc2217) the one
// Telnet connection taken on a loopback listener. What arrives goes into a
// receive buffer of --buffer bytes, with XOFF sent when it fills to
// --xoff-at and XON when it has drained to --xon-at. Every wait is bounded
// by --timeout.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "remote_options.h"
#include "telnet_server.h"

namespace remote {

using Clock = std::chrono::steady_clock;

struct Remote {
  Options options;
  int master = -1;    // the pty's master, or the accepted connection
  int listener = -1;  // --rfc2217: the listening socket
  replay::TelnetServer telnet;
  bool opened = false;  // the other end has opened the line (it may not have set it up)
  bool connected = false;
  bool closed = false;
  std::deque<unsigned char> buffer;
  bool xoff_sent = false;
  long lost = 0;
  long received = 0;
  long xoff_count = 0;
  long xon_count = 0;
  // --busy-after-line, --prompt: the device takes each line it received.
  Clock::time_point busy_until{};
  bool line_being_taken = false;  // a prompt is due when the line has been taken
  bool last_was_return = false;   // a LF now is part of the same line end
  long lines_taken = 0;           // the line being taken is this one (from 1)
  long dropped_while_busy = 0;
  Clock::time_point last_consume = Clock::now();
  double consume_credit = 0;
};

// A progress line on stderr, unless --quiet.
void log(const Remote& r, const std::string& line);

// --rfc2217: the line is a network connection, its data Telnet encoded.
bool on_network(const Remote& r);

// Writes bytes as they are (on a connection: Telnet already encoded). A
// line that takes nothing for --timeout counts as closed.
void write_raw(Remote& r, const std::string& bytes);
// Writes data bytes (on a connection: Telnet encoded).
void write_all(Remote& r, const std::string& bytes);

// Sends XOFF or XON as the buffer's level asks (unless --no-flow).
void update_flow(Remote& r);

// Waits for line events for at most `wait_ms`, then takes input and updates
// the flow state. Signals end the run.
void pump(Remote& r, int wait_ms);

// Waits, at most --timeout, for the other end to open the line; 0 when it
// did (it may have closed it again since), else exit_timeout.
int wait_connected(Remote& r);

// After the script: drops what comes until the other end closes the line,
// for at most --linger.
void linger_until_closed(Remote& r);

// Opening the line (remote_line_open.cpp).
// A pty pair: returns its master (non-blocking), or -1; `device_path` is
// the device end.
int open_pair(std::string& device_path);
// --rfc2217: a listening socket on 127.0.0.1; returns the value for
// ROVATEL_COM1.
std::string listen_on_loopback(Remote& r);
// --rfc2217: takes the one connection when it comes within `wait_ms`.
void accept_connection(Remote& r, int wait_ms);

}  // namespace remote
