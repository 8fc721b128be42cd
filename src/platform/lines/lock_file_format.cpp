#include "platform/lines/lock_file_format.h"

#include <fcntl.h>
#include <unistd.h>

namespace pc {
namespace {

// Beyond the kernel's highest process id (PID_MAX_LIMIT) no number is one.
constexpr long highest_pid = 4'194'304;
constexpr std::size_t most_pid_digits = 10;

}  // namespace

std::string lock_file_name(const std::string& device_path) {
  const std::string dev = "/dev/";
  std::string name = device_path.compare(0, dev.size(), dev) == 0
                         ? device_path.substr(dev.size())
                         : device_path.substr(device_path.find_first_not_of('/'));
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

long pid_of_lock_text(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return -1;
  std::size_t end = at;
  long pid = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < most_pid_digits) {
    pid = pid * 10 + (text[end++] - '0');
  }
  if (end == at) return -1;
  if (text.find_first_not_of(" \n", end) != std::string_view::npos) return -1;
  return pid >= 1 && pid <= highest_pid ? pid : -1;
}

std::string process_name(const std::string& proc_dir, long pid) {
  std::string comm = proc_dir + "/" + std::to_string(pid) + "/comm";
  int fd = ::open(comm.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64];
  ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  if (n <= 0) return "";
  std::string text(name, static_cast<std::size_t>(n));
  if (text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace pc
