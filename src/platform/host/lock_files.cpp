// Reading the lock files of the lock folder: the pid of a device's holder
// and that process's name.
#include "platform/host/lock_files.h"

#include <sys/stat.h>

#include <string>

#include "platform/lines/lock_file_format.h"

namespace pc::internal {

LockHolder lock_holder(const std::string& lock_dir, const std::string& proc_dir,
                       const std::string& device_name) {
  LockHolder holder;
  std::string lock_name = lock_file_name("/dev/" + device_name);
  if (lock_name.empty()) return holder;
  // The tty backend's own reader: no link followed, no pipe waited on.
  LockFileRead read = read_lock_file(lock_dir + "/" + lock_name);
  holder.locked = read.exists;
  if (read.pid < 0) return holder;
  holder.pid = read.pid;
  struct stat st {};
  std::string process_dir = proc_dir + "/" + std::to_string(holder.pid);
  holder.running = ::stat(process_dir.c_str(), &st) == 0;
  if (holder.running) holder.process = process_name(proc_dir, holder.pid);
  return holder;
}

}  // namespace pc::internal
