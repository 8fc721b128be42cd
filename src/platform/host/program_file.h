// The program file that is running, as the system names it.
#pragma once

#include <string>

namespace pc::internal {

// The executable the process was started from, its links resolved; empty
// when that file was deleted or replaced since (see
// dos::running_program_file).
std::string resolved_running_program();

// A save on Windows can't replace the running .exe: it renames it aside
// (to this name) and moves the new copy into its name. At the next start
// the copy set aside is removed. Nothing on POSIX, where the new copy is
// renamed over the running file.
void remove_program_set_aside();

}  // namespace pc::internal
