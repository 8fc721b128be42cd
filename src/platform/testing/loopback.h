// TCP on 127.0.0.1 for the network lines' tests: a listener at a free port,
// a connection to one, a port that was free a moment ago.
#pragma once

namespace pc::test {

// A listener on 127.0.0.1 at a port the system chooses, with `backlog` and,
// when `receive_buffer` is more than 0, that small a window for the
// connections it accepts. Returns the socket and sets `port`; -1 when the
// system refuses.
int listen_on_loopback(int& port, int backlog = 1, int receive_buffer = 0);

// Starts a connection to 127.0.0.1:port: the socket, -1 when the connect is
// refused (a non-blocking one may still be on its way).
int connect_to_loopback(int port, bool nonblocking = false);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace pc::test
