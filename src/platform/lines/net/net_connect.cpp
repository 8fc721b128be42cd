// The connect step of a network line: the value's address, the name
// look-up, one connect per address within the deadline, the socket options.
#include "platform/lines/net/net_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/lines/line.h"

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr std::int64_t ns_per_s = 1'000'000'000;
// A connection whose peer stops answering (no acknowledgement, no
// keep-alive reply) counts as lost after about this long.
constexpr unsigned user_timeout_ms = 10'000;
constexpr int keepalive_idle_s = 5;
constexpr int keepalive_interval_s = 2;
constexpr int keepalive_count = 3;
// Nothing listens on the port, or the server takes one connection at a
// time and stops listening while one holds its port.
constexpr std::string_view refused_reason =
    "the server refused the connection: nothing listens on that port, or another connection "
    "holds it";
constexpr std::string_view lookup_timed_out_reason = "the name could not be looked up in time";
// A port is decimal digits, 1 to 65535; a bad value is quoted up to this
// many characters.
constexpr std::uint32_t highest_port = 65535;
constexpr std::size_t quoted_port_limit = 20;

void set_int_option(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// Small, latency-bound writes go out at once; a peer that vanishes is
// noticed within seconds rather than the kernel's minutes.
void tune_socket(int fd) {
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_s);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_s);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive_count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Connects to one address before the deadline; the socket or -1 with
// `error` set.
int connect_one(const addrinfo& address, std::int64_t deadline_ns, int& error) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  error = errno;
  if (error == EINPROGRESS) {
    // The signals pass while the connection is being made: Ctrl-C ends a
    // run whose server does not answer at once.
    if (!wait_while_opening(fd, POLLOUT, deadline_ns)) {
      error = ETIMEDOUT;
    } else {
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) return fd;
    }
  }
  ::close(fd);
  return -1;
}

// An address that does not answer (it drops the attempts) may take only its
// share of the time left, so that a working address after it is reached.
std::int64_t share_deadline_ns(const addrinfo* address, std::int64_t deadline_ns) {
  std::int64_t count = 0;
  for (const addrinfo* a = address; a != nullptr; a = a->ai_next) ++count;
  std::int64_t now_ns = monotonic_ns();
  return now_ns + (deadline_ns - now_ns) / count;
}

// The port as written, cut when it is long, for the error line.
std::string quoted_port(std::string_view port) {
  if (port.size() <= quoted_port_limit) return "\"" + std::string(port) + "\"";
  return "\"" + std::string(port.substr(0, quoted_port_limit)) + "...\" (" +
         std::to_string(port.size()) + " characters)";
}

// Decimal digits only, 1 to 65535: a port the name lookup would read
// otherwise (a sign, blanks, hex, a service name, a value past 16 bits that
// wraps) is refused.
bool port_is_valid(std::string_view port, std::string& reason) {
  if (port.find_first_not_of("0123456789") != std::string_view::npos) {
    reason = "the port " + quoted_port(port) + " is not a number (decimal digits, 1 to 65535)";
    return false;
  }
  std::uint32_t value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > highest_port) break;
  }
  if (value == 0 || value > highest_port) {
    reason = "the port " + quoted_port(port) + " is out of range (1 to 65535)";
    return false;
  }
  return true;
}

NameLookup name_lookup = ::getaddrinfo;
DescriptorWait opening_wait = nullptr;

// Without the machine's wait (a test of the backend alone): a plain poll.
bool poll_until(int fd, short events, std::int64_t deadline_ns) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, remaining_ms(deadline_ns));
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// One name look-up, shared by the caller and the thread that does it: the
// one of them that lets go last frees it, so a caller that gives up (time
// out) leaves the thread nothing to clean up for it.
struct Lookup {
  std::string host;
  std::string port;
  addrinfo hints{};
  int status = EAI_SYSTEM;
  int error = 0;
  addrinfo* found = nullptr;
  int done_read = -1;  // readable once the look-up has ended
  int done_write = -1;
  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
    if (done_read >= 0) ::close(done_read);
    if (done_write >= 0) ::close(done_write);
  }
};

void run_lookup(const std::shared_ptr<Lookup>& lookup) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the signals are the main flow's
  lookup->status =
      name_lookup(lookup->host.c_str(), lookup->port.c_str(), &lookup->hints, &lookup->found);
  lookup->error = errno;
  char done = 1;
  [[maybe_unused]] ssize_t n = ::write(lookup->done_write, &done, 1);
}

// Resolves `where` in a thread of its own and waits for it with the signals
// let through: the resolver does not return on EINTR, and a name server
// that does not answer would hold Ctrl-C up for its whole time-out. Null
// with `reason` on failure or when the time is up.
addrinfo* resolve_while_signals_pass(const NetworkAddress& where, std::int64_t deadline_ns,
                                     std::string& reason, std::shared_ptr<Lookup>& lookup) {
  lookup = std::make_shared<Lookup>();
  lookup->host = where.host;
  lookup->port = where.port;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  lookup->done_read = done[0];
  lookup->done_write = done[1];
  try {
    std::thread(run_lookup, lookup).detach();
  } catch (const std::system_error& e) {
    reason = e.what();
    return nullptr;
  }
  if (!wait_while_opening(lookup->done_read, POLLIN, deadline_ns)) {
    reason = lookup_timed_out_reason;
    return nullptr;
  }
  char ended = 0;
  if (::read(lookup->done_read, &ended, 1) != 1) {
    reason = std::strerror(errno);
    return nullptr;
  }
  if (lookup->status != 0) {
    reason = lookup->status == EAI_SYSTEM ? std::strerror(lookup->error)
                                          : ::gai_strerror(lookup->status);
    return nullptr;
  }
  return lookup->found;
}

}  // namespace

bool wait_while_opening(int fd, short events, std::int64_t deadline_ns) {
  return opening_wait != nullptr ? opening_wait(fd, events, deadline_ns)
                                 : poll_until(fd, events, deadline_ns);
}

void set_name_lookup(NameLookup lookup) {
  name_lookup = lookup != nullptr ? lookup : ::getaddrinfo;
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

int remaining_ms(std::int64_t deadline_ns) {
  std::int64_t left = deadline_ns - monotonic_ns();
  if (left <= 0) return 0;
  return static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
}

int connect_to_server(const NetworkAddress& where, std::int64_t deadline_ns, std::string& reason) {
  std::shared_ptr<Lookup> lookup;
  addrinfo* found = resolve_while_signals_pass(where, deadline_ns, reason, lookup);
  if (found == nullptr) return -1;
  int fd = -1;
  int error = ETIMEDOUT;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    if (remaining_ms(deadline_ns) == 0) break;
    fd = connect_one(*a, share_deadline_ns(a, deadline_ns), error);
  }
  if (fd < 0) {
    if (error == ECONNREFUSED) {
      reason = refused_reason;
    } else if (error == ECONNRESET) {
      // Only a connection the server had accepted is reset: it turned it
      // away before the connect was seen done.
      reason = setup_ended_reason("", std::strerror(error));
    } else {
      reason = std::strerror(error);
    }
    return -1;
  }
  tune_socket(fd);
  return fd;
}

std::string setup_ended_reason(std::string_view words, std::string_view failure) {
  std::string why = "the server ended the connection during set-up";
  if (words.empty() && !failure.empty()) why += " (" + std::string(failure) + ")";
  why += ", perhaps because another connection holds its port";
  if (!words.empty()) why += ": \"" + std::string(words) + "\"";
  return why;
}

bool is_network_line(std::string_view value) {
  return value.starts_with(tcp_scheme) || value.starts_with(rfc2217_scheme);
}

bool parse_network_address(std::string_view value, NetworkAddress& address, std::string& reason) {
  std::string_view rest;
  if (value.starts_with(tcp_scheme)) {
    address.telnet = false;
    rest = value.substr(tcp_scheme.size());
  } else if (value.starts_with(rfc2217_scheme)) {
    address.telnet = true;
    rest = value.substr(rfc2217_scheme.size());
  } else {
    reason = "not a network address";
    return false;
  }
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {  // an IPv6 literal: [::1]:PORT
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
      reason = "expected [ADDRESS]:PORT";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || rest.find(':') != colon) {
      reason = "expected HOST:PORT";
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.find('/') != std::string_view::npos) {
    reason = "expected HOST:PORT";
    return false;
  }
  if (!port_is_valid(port, reason)) return false;
  address.host = std::string(host);
  address.port = std::string(port);
  return true;
}

}  // namespace pc::internal

namespace pc {

void wait_for_descriptors_with(DescriptorWait wait) {
  internal::opening_wait = wait;
}

}  // namespace pc
