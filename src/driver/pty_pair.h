// What the end-to-end tests of the built program share: a pty pair whose
// master the test holds (as the remote device or as the terminal), the
// outcome of one run, and the reading of what is waiting on a descriptor.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace e2e {

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string line;      // what the remote end received
  std::string terminal;  // what the controlling terminal showed
};

// Appends what can be read from the non-blocking `fd` now (nothing when it
// is -1).
inline void append_available(int fd, std::string& into) {
  if (fd < 0) return;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return;
    into.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace e2e
