// Who holds a serial device by a lock file of the lock folder, as the
// careful serial tools leave them: LCK..NAME (NAME the device's name below
// /dev, "/" made "_"), holding the holder's process id as ten right-aligned
// characters and a line feed.
#pragma once

#include <string>

namespace pc::internal {

struct LockHolder {
  bool locked = false;   // something stands at the lock file's name
  long pid = 0;          // the process id it holds, 0 when it names none
  bool running = false;  // that process runs; false: the lock is stale
  std::string process;   // its name while it runs, escaped ("" when unknown)
};

// The holder of `device_name` ("ttyUSB0", "serial/by-id/...") by its lock
// file in `lock_dir`; `proc_dir` is where the processes are looked up
// ("/proc"). Reads only those two folders.
LockHolder lock_holder(const std::string& lock_dir, const std::string& proc_dir,
                       const std::string& device_name);

}  // namespace pc::internal
