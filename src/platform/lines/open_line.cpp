// The choice of backend by the COM device's name.
#include "platform/lines/net/net_line.h"
#include "platform/lines/tty/tty_line.h"

namespace pc {

std::unique_ptr<LineBackend> open_line(const std::string& device, std::string& reason) {
  if (internal::is_network_line(device)) return internal::open_network_line(device, reason);
  return internal::open_tty_line(device, reason);
}

}  // namespace pc
