// The lock files that serial programs leave in the lock folder: named
// LCK..NAME after the device's path below /dev ("/" made "_"), holding the
// holder's process id as ten right-aligned characters and a line feed, and
// the name of the process that holds one. The tty backend makes and reads
// them; the port list reads them.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_0" for /dev/pts/0; a path
// outside /dev is named by all of it. Takes the path the device resolves
// to, so that two names of one port give one lock.
std::string lock_file_name(const std::string& device_path);

// The process id a lock's text holds (blanks, up to ten digits, blanks or
// a line feed), or -1 when it holds none.
long pid_of_lock_text(std::string_view text);

// The name of process `pid` as `proc_dir` ("/proc") gives it (its comm,
// without the line feed); "" when it can't be read.
std::string process_name(const std::string& proc_dir, long pid);

}  // namespace pc
