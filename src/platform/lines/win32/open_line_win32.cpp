// The choice of backend by the COM device's name on Windows (a
// communications device; the network lines are not in this build yet), and
// what the lines tell the rest of the process.
#include <windows.h>

#include "platform/lines/line.h"
#include "platform/lines/win32/comm_line.h"

namespace pc {

namespace {

LineNotice notice_taker = nullptr;

bool is_network_name(const std::string& device) {
  return device.rfind("tcp://", 0) == 0 || device.rfind("rfc2217://", 0) == 0;
}

}  // namespace

std::unique_ptr<LineBackend> open_line(const std::string& device, std::string& reason) {
  if (is_network_name(device)) {
    reason = "network lines are not available in the Windows build";
    return nullptr;
  }
  return internal::open_comm_line(device, reason);
}

std::string default_device_name(int com) {
  return com == 1 ? "\\\\.\\COM1" : "\\\\.\\COM2";
}

void tell_line_notices_to(LineNotice notice) {
  notice_taker = notice;
}

void wait_for_descriptors_with(DescriptorWait /*wait*/) {}

// No lock files on Windows: the device is opened without sharing.
void remove_line_locks() {}

void give_lines_back_at_crash() {
  internal::give_comm_lines_back_at_crash();
}

}  // namespace pc

namespace pc::internal {

void line_notice(const std::string& text) {
  if (notice_taker != nullptr) return notice_taker(text);
  std::string line = "rovatel: " + text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

}  // namespace pc::internal
