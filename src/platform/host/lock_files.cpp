// Reading the lock files of the lock folder: the pid of a device's holder
// and that process's name.
#include "platform/host/lock_files.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/lines/lock_file_format.h"

namespace pc::internal {
namespace {

// The text of a small file, at most `limit` bytes; empty when unreadable.
std::string small_file_text(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

LockHolder lock_holder(const std::string& lock_dir, const std::string& proc_dir,
                       const std::string& device_name) {
  std::string lock_name = lock_file_name("/dev/" + device_name);
  LockHolder holder;
  struct stat st {};
  std::string lock_path = lock_dir + "/" + lock_name;
  if (::stat(lock_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return holder;
  holder.locked = true;
  long pid = pid_of_lock_text(small_file_text(lock_path, 32));
  if (pid < 0) return holder;
  holder.pid = pid;
  std::string process_dir = proc_dir + "/" + std::to_string(holder.pid);
  holder.running = ::stat(process_dir.c_str(), &st) == 0;
  if (holder.running) {
    holder.process = process_name(proc_dir, holder.pid);
  }
  return holder;
}

}  // namespace pc::internal
