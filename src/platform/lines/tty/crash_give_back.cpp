#include "platform/lines/tty/crash_give_back.h"

#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>

#include "platform/lines/line.h"

namespace pc::internal {
namespace {

// COM1 and COM2, with room for a port that is opened while another closes.
constexpr std::size_t slot_count = 4;

struct KeptTty {
  volatile sig_atomic_t in_use = 0;
  int fd = -1;
  termios found{};
  volatile sig_atomic_t low_latency_asked = 0;
};

std::array<KeptTty, slot_count> kept;

}  // namespace

void keep_for_crash(int fd, const termios& found) {
  if (fd < 0) return;
  for (KeptTty& k : kept) {
    if (k.in_use != 0) continue;
    k.fd = fd;
    k.found = found;
    k.low_latency_asked = 0;
    // The handler sees the slot only once it is whole.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k.in_use = 1;
    return;
  }
}

void note_low_latency_asked(int fd) {
  for (KeptTty& k : kept) {
    if (k.in_use != 0 && k.fd == fd) k.low_latency_asked = 1;
  }
}

void forget_for_crash(int fd) {
  for (KeptTty& k : kept) {
    if (k.in_use != 0 && k.fd == fd) k.in_use = 0;
  }
}

}  // namespace pc::internal

namespace pc {

// tcsetattr and ioctl are async-signal-safe; nothing here allocates, locks
// or waits for the output to drain.
void give_lines_back_at_crash() {
  for (internal::KeptTty& k : internal::kept) {
    if (k.in_use == 0) continue;
    ::ioctl(k.fd, TIOCCBRK);
    ::tcsetattr(k.fd, TCSANOW, &k.found);
    if (k.low_latency_asked != 0) {
      serial_struct serial{};
      if (::ioctl(k.fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
        ::ioctl(k.fd, TIOCSSERIAL, &serial);
      }
    }
    ::ioctl(k.fd, TIOCNXCL);
    k.in_use = 0;
  }
}

}  // namespace pc
