// The program file that is running, as the system names it.
#pragma once

#include <string>

namespace pc::internal {

// The executable the process was started from, its links resolved; empty
// when that file was deleted or replaced since (see
// dos::running_program_file).
std::string resolved_running_program();

}  // namespace pc::internal
