// The choice of backend by the COM device's name, and what the lines tell
// the rest of the process.
#include <unistd.h>

#include "platform/lines/net/net_line.h"
#include "platform/lines/tty/tty_line.h"
#include "platform/lines/tty/tty_lock.h"

namespace pc {
namespace {

LineNotice notice_taker = nullptr;

}  // namespace

std::unique_ptr<LineBackend> open_line(const std::string& device, std::string& reason) {
  if (internal::is_network_line(device)) return internal::open_network_line(device, reason);
  return internal::open_tty_line(device, reason);
}

void tell_line_notices_to(LineNotice notice) {
  notice_taker = notice;
}

void remove_line_locks() {
  internal::remove_held_tty_locks();
}

}  // namespace pc

namespace pc::internal {

void line_notice(const std::string& text) {
  if (notice_taker != nullptr) return notice_taker(text);
  std::string line = "rovatel: " + text + "\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

}  // namespace pc::internal
