// Reaching a serial device server: the address a ROVATEL_COMn value names
// ("tcp://HOST:PORT", "rfc2217://HOST:PORT"), the name look-up and the
// connect within a deadline, and the socket options a line wants. Deadlines
// are on the monotonic clock.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::internal {

// Where a network line value points.
struct NetworkAddress {
  bool telnet = false;  // rfc2217:// rather than tcp://
  std::string host;     // without the brackets of an IPv6 literal
  std::string port;
};

// The beginnings of a network line's value.
inline constexpr std::string_view tcp_scheme = "tcp://";
inline constexpr std::string_view rfc2217_scheme = "rfc2217://";

// True when `value` names a network line (begins with "tcp://" or
// "rfc2217://").
bool is_network_line(std::string_view value);

// Splits a value; false with `reason` when it is not of the form
// SCHEME://HOST:PORT.
bool parse_network_address(std::string_view value, NetworkAddress& address, std::string& reason);

// Looks the host up and connects to the first of its addresses that answers
// before `deadline_ns`; the connected non-blocking socket, tuned for a line
// (no Nagle delay, a lost peer noticed within seconds), or -1 with `reason`.
int connect_to_server(const NetworkAddress& where, std::int64_t deadline_ns, std::string& reason);

// Why a server that ended the connection while it was being set up can't
// be used: the first line of what it said (`words`, "" for none), else why
// the connection ended when it was not a plain close (`failure`, "" for
// none).
std::string setup_ended_reason(std::string_view words, std::string_view failure);

// Waits for `fd` while a line is being opened (the connect, the server's
// first answer) with the wait the machine gave (wait_for_descriptors_with):
// true when ready, false at `deadline_ns`.
bool wait_while_opening(int fd, short events, std::int64_t deadline_ns);

// Test seam: the name look-up the connect uses (getaddrinfo's signature;
// null puts getaddrinfo back), so that a look-up that hangs can be had
// without a name server.
using NameLookup = int (*)(const char* host, const char* port, const addrinfo* hints,
                           addrinfo** found);
void set_name_lookup(NameLookup lookup);

std::int64_t monotonic_ns();

// Milliseconds left until `deadline_ns` (rounded up), 0 when it has passed:
// a poll() time-out.
int remaining_ms(std::int64_t deadline_ns);

}  // namespace pc::internal
