// The choice of backend by the COM device's name, and what the lines tell
// the rest of the process.
#include <unistd.h>

#include <string_view>

#include "platform/lines/net/net_connect.h"
#include "platform/lines/net/net_line.h"
#include "platform/lines/tty/tty_line.h"
#include "platform/lines/tty/tty_lock.h"

namespace pc {
namespace {

LineNotice notice_taker = nullptr;

using LineOpener = std::unique_ptr<LineBackend> (*)(const std::string& device, std::string& reason);

std::unique_ptr<LineBackend> open_network_line(const std::string& device, std::string& reason) {
  return internal::open_network_line(device, reason);
}

// The line kinds by the beginning of the COM device's name, the first that
// matches opening the line; the tty, for any other name, last. A new kind
// of line is a folder lines/<kind>/ and a row here.
struct LineKind {
  std::string_view prefix;
  LineOpener open;
};

constexpr LineKind line_kinds[] = {
    {internal::tcp_scheme, open_network_line},
    {internal::rfc2217_scheme, open_network_line},
    {"", internal::open_tty_line},
};

}  // namespace

std::unique_ptr<LineBackend> open_line(const std::string& device, std::string& reason) {
  for (const LineKind& kind : line_kinds) {
    if (device.starts_with(kind.prefix)) return kind.open(device, reason);
  }
  return nullptr;  // not reached: the last kind takes every name
}

std::string default_device_name(int com) {
  return com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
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
