// The lock file of a tty, kept the way the machine's other serial programs
// keep theirs: LCK..NAME in the lock folder (/var/lock), NAME the device's
// path below /dev with each / made _ (LCK..ttyUSB0, LCK..pts_0), holding the
// owner's process id as ten characters, right-aligned, and a line feed. It
// is taken before the device is opened and given back with the line; a lock
// whose process no longer runs is stale and is taken over. The device's
// lock is kept under every name the other serial programs give it (see
// lock_file_names), so that each of them, given any of the device's names,
// and ROVATEL, given any, refuse a port another holds.
#pragma once

#include <string>
#include <vector>

namespace pc::internal {

// The most names one device's lock has (lock_file_names of the name given
// and of the device's links in the link folders).
inline constexpr int most_lock_names = 9;

// The lock files this process holds for one device: their rows in the
// table of held locks; none when the lock folder can't be used, or this
// process holds the device already.
struct TtyLock {
  int slots[most_lock_names] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  int count = 0;
};

// Takes the lock files of the device at `device_path` under each of its
// names (the resolved device's, so that two names of one port exclude each
// other, and those the other tools use for the name given and for the
// device's links in the link folders). True when they are held now, or
// when the lock folder is missing or can't be written (the run goes on with
// flock and the exclusive flag, and `notices` says so once). False with
// `reason` when a live process holds a lock under any name ("in use by
// process 4242 (minicom)"), or when a lock file can't be read as a process
// id (the reason names the file); nothing is held then. `notices` gets the
// lines to show: a stale lock removed on the way, a lock that can't be
// made.
bool take_tty_lock(const std::string& device_path, TtyLock& lock, std::string& reason,
                   std::vector<std::string>& notices);

// Removes the lock files if they are still this process's own. Idempotent.
void give_back_tty_lock(TtyLock& lock);

// Removes every lock file this process holds, with async-signal-safe calls
// only (open, read, close and unlink of paths prepared when the locks were
// taken), so that a handler of a fatal signal may call it.
void remove_held_tty_locks();

// The folders whose links to the device name it too (udev's aliases in
// /dev, /dev/serial/by-id, /dev/serial/by-path): the lock stands under the
// names minicom and cu give it when given one of them. A test gives others.
void use_tty_link_folders(const std::vector<std::string>& folders);

// The lock folder: /var/lock unless a test gives another.
void use_tty_lock_folder(const std::string& folder);
const std::string& tty_lock_folder();

}  // namespace pc::internal
