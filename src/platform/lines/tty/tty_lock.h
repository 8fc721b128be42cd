// The lock file of a tty, kept the way the machine's other serial programs
// keep theirs: LCK..NAME in the lock folder (/var/lock), NAME the device's
// path below /dev with each / made _ (LCK..ttyUSB0, LCK..pts_0), holding the
// owner's process id as ten characters, right-aligned, and a line feed. It
// is taken before the device is opened and given back with the line; a lock
// whose process no longer runs is stale and is taken over.
#pragma once

#include <string>

namespace pc::internal {

// A lock file this process holds: its row in the table of held locks, or
// -1 when none is held (the lock folder can't be used, or this process
// holds the device already).
struct TtyLock {
  int slot = -1;
};

// Takes the lock file of the device at `device_path`, named after the
// device the path resolves to, so that two names of one port exclude each
// other. True when it is held now, or when the lock folder is missing or
// can't be written (the run goes on with flock and the exclusive flag).
// False with `reason` when a live process holds the lock ("in use by
// process 4242 (minicom)"), or when the lock file can't be read as a
// process id (the reason names the file). `notice` gets the line to show
// when a stale lock was removed on the way, else "".
bool take_tty_lock(const std::string& device_path, TtyLock& lock, std::string& reason,
                   std::string& notice);

// Removes the lock file if it is still this process's own. Idempotent.
void give_back_tty_lock(TtyLock& lock);

// Removes every lock file this process holds, with async-signal-safe calls
// only (open, read, close and unlink of paths prepared when the locks were
// taken), so that a handler of a fatal signal may call it.
void remove_held_tty_locks();

// The lock folder: /var/lock unless a test gives another.
void use_tty_lock_folder(const std::string& folder);
const std::string& tty_lock_folder();

}  // namespace pc::internal
