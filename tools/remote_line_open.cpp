// Opening the remote's line: a pty pair, or a loopback listener and the
// one connection it takes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "remote_exit.h"
#include "remote_line.h"

namespace remote {

int open_pair(std::string& device_path) {
  // take_input in remote_line.cpp reads until EAGAIN, so without O_NONBLOCK it would hang in read.
  // O_NOCTTY keeps the terminal from becoming the process's controlling one.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr) return -1;
  device_path = name;
  return master;
}

std::string listen_on_loopback(Remote& r) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(r.options.rfc2217_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // getsockname writes the bound port back into `address`: with --rfc2217 0 the kernel picks a
  // free port, and the returned URL has to name that one.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::cerr << "rovatel-remote: can't listen on 127.0.0.1:" << r.options.rfc2217_port << ": "
              << std::strerror(errno) << "\n";
    std::exit(exit_usage);
  }
  r.listener = fd;
  return "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void accept_connection(Remote& r, int wait_ms) {
  pollfd p{r.listener, POLLIN, 0};
  // On a time-out or an error `master` stays -1, so the next pump comes back here.
  if (poll(&p, 1, wait_ms) <= 0) return;
  // On Linux the new socket doesn't inherit the listener's flags, so non-blocking is asked for
  // again.
  int fd = accept4(r.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  r.master = fd;
  r.opened = true;
  // A socket has no raw mode to wait for, so it counts as connected at once.
  r.connected = true;
  close(r.listener);
  r.listener = -1;
  log(r, "the other end connected");
}

}  // namespace remote
