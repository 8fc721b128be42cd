// Reading the lock files of the lock folder: the pid of a device's holder
// and that process's name.
#include "platform/host/lock_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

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

// "      1234\n": blanks, decimal digits, a line feed (some writers leave it
// out); anything else names no pid.
long pid_of_lock_text(const std::string& text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  std::size_t end = at;
  long pid = 0;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
         pid < 1'000'000'000) {
    pid = pid * 10 + (text[end++] - '0');
  }
  bool ends_right = end == text.size() || (text[end] == '\n' && end + 1 == text.size());
  return end > at && ends_right ? pid : 0;
}

}  // namespace

LockHolder lock_holder(const std::string& lock_dir, const std::string& proc_dir,
                       const std::string& device_name) {
  std::string lock_name = "LCK.." + device_name;
  std::replace(lock_name.begin(), lock_name.end(), '/', '_');
  LockHolder holder;
  struct stat st {};
  std::string lock_path = lock_dir + "/" + lock_name;
  if (::stat(lock_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return holder;
  holder.locked = true;
  holder.pid = pid_of_lock_text(small_file_text(lock_path, 32));
  if (holder.pid <= 0) return holder;
  std::string process_dir = proc_dir + "/" + std::to_string(holder.pid);
  holder.running = ::stat(process_dir.c_str(), &st) == 0;
  if (holder.running) {
    holder.process = small_file_text(process_dir + "/comm", 64);
    if (!holder.process.empty() && holder.process.back() == '\n') holder.process.pop_back();
  }
  return holder;
}

}  // namespace pc::internal
