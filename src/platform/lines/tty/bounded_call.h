// A blocking system call with a time bound of its own: a one-shot timer
// sends this thread a signal whose handler does nothing, so the call returns
// with EINTR when the bound has passed. For calls that have no time-out of
// their own, such as the driver's drain of its transmitter (tcdrain).
#pragma once

#include <cstdint>

namespace pc::internal {

// Runs `call(fd)` (0 or -1 with errno, restarted after other signals while
// the bound lasts). Returns 0, ETIMEDOUT when the bound passed first, or the
// call's errno. The signal's previous action and mask are put back.
int call_within(std::int64_t bound_ns, int (*call)(int fd), int fd);

// Runs `call(fd)` once: a signal ends it as the bound does, and it is not
// restarted. For close(), whose own wait (a tty's for output still queued,
// up to 30 s by default on the last close) may end early while the
// descriptor is closed either way, and so must never be retried.
int call_once_within(std::int64_t bound_ns, int (*call)(int fd), int fd);

}  // namespace pc::internal
