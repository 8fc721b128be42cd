// platform/host/win32: the host side of DOS on Windows, in place of the
// POSIX files of platform/host (the process's streams, keys, files, the
// directory search, the program file, the console under the status line).
// The host side's own logic that is the same on both (the status line, the
// run display, the dispatcher of the software interrupts, the process's
// start and end, DOS names) is shared from platform/host.
//
// This header: the console of the process (CONOUT$), where the banner and
// the live status line go, never a redirected standard output.
#pragma once

#include <windows.h>

namespace pc::internal {

// The console's output, or INVALID_HANDLE_VALUE when the process has none.
HANDLE console_output();

}  // namespace pc::internal
