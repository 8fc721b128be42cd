// The running program's file and the true name of a file.
#include "platform/host/program_file.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_stand_ins.h"

namespace pc::dos {

// Resolved at the first ask and kept: a save replaces the file, after which
// the process runs a file that is gone, and a second -C saves the same one.
std::string running_program_file() {
  if (const internal::HostStandIns* s = internal::host_stand_ins())
    return s->running_program_file();
  static const std::string resolved = internal::resolved_running_program();
  return resolved;
}

std::string true_name(const char* name) {
  char resolved[PATH_MAX];
  if (::realpath(internal::host_path(name).c_str(), resolved) == nullptr) return {};
  return resolved;
}

}  // namespace pc::dos

namespace pc::internal {

// /proc/self/exe names the file the process was started from; it is that
// file still when the name leads to the same file (not deleted, not
// replaced by another since).
std::string resolved_running_program() {
  constexpr const char* own_executable = "/proc/self/exe";
  char name[PATH_MAX];
  ssize_t length = ::readlink(own_executable, name, sizeof name - 1);
  if (length <= 0) return {};
  name[length] = '\0';
  struct stat running {};
  struct stat named {};
  if (::stat(own_executable, &running) != 0 || ::stat(name, &named) != 0) return {};
  if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return {};
  return name;
}

void remove_program_set_aside() {}

}  // namespace pc::internal
