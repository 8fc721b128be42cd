// Host calls that may wait long outside the machine's waits: an open or a
// look-up on a slow file system (NFS, FUSE), a directory's entries (a
// regular file's reads wait on nothing a signal would cut short). Each is
// made with the break signals let through, so that a Ctrl-C or SIGTERM that
// comes interrupts it (EINTR) and ends the run at the boundary that follows,
// rather than staying pending behind a call that never returns.
#pragma once

#include <cerrno>

#include "platform/machine/machine.h"
#include "platform/machine/signals.h"

namespace pc::internal {

// Runs `call` (a system call's wrapper returning a negative value with errno
// on failure) in a signal window; after an EINTR the signal is acted on and
// the call made again, should a handler let the run go on.
template <typename Call>
auto call_letting_signals_in(Call call) {
  for (;;) {
    machine::open_signal_window();
    auto result = call();
    int error = errno;
    machine::close_signal_window();
    if (result >= 0 || error != EINTR) {
      errno = error;
      return result;
    }
    call_boundary();
  }
}

}  // namespace pc::internal
