// The lock files that serial programs leave in the lock folder: named
// LCK..NAME after the device's path below /dev ("/" made "_"), holding the
// holder's process id as ten right-aligned characters and a line feed, and
// the name of the process that holds one. The tty backend makes and reads
// them; the port list reads them, with the same reader.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_0" for /dev/pts/0; a path
// outside /dev is named by all of it. Takes the path the device resolves
// to, so that two names of one port give one lock. "" for a path that has
// no name in it ("/", "/dev/"): no lock can be named after it.
std::string lock_file_name(const std::string& device_path);

// Every name under which a program may lock the device that `given_path`
// names and `resolved_path` is: ROVATEL's own (lock_file_name of the
// resolved path) first, then the names the other tools write, each once:
// minicom's (the path below /dev with "/" made "_", or the last component
// of a path outside /dev) and cu's (the last component: LCK..0 for
// /dev/pts/0, LCK..usb-FTDI-port0 for a link of that name), of the name
// given and of the resolved one. Empty for a path that has no name in it.
std::vector<std::string> lock_file_names(const std::string& given_path,
                                         const std::string& resolved_path);

// The process id a lock's text holds (blanks, up to ten digits, blanks or
// a line feed), or -1 when it holds none.
long pid_of_lock_text(std::string_view text);

// What stands at a lock file's name, read through one descriptor opened
// once: no link followed, no FIFO or device waited on or read (only a
// regular file, and at most a lock's size of it), so that whatever another
// user puts there can neither show another file's content nor hold the
// reader.
struct LockFileRead {
  bool exists = false;  // something stands there
  int error = 0;        // why it can't be read (a link: ELOOP), else 0
  long pid = -1;        // the process id it holds, -1 when none
  dev_t device = 0;     // the file read, so that only that one is removed
  ino_t inode = 0;
};
LockFileRead read_lock_file(const std::string& path);

// The process that holds a flock on the file of device `major`:`minor`
// and inode `inode`, as the kernel's table of locks (/proc/locks) shows it
// ("1: FLOCK  ADVISORY  WRITE 4242 00:1e:4 0 EOF"); 0 when none holds one
// there, or the table names none (a holder in another pid namespace).
long flock_holder_in(std::string_view proc_locks, unsigned major, unsigned minor,
                     unsigned long inode);

// The name of process `pid` as `proc_dir` ("/proc") gives it (its comm,
// without the line feed), shown as a file's name is, each byte that could
// act on a terminal as \xHH; "" when it can't be read.
std::string process_name(const std::string& proc_dir, long pid);

}  // namespace pc
