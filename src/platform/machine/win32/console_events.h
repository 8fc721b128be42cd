// The console's break events on Windows (Ctrl-C, Ctrl-Break, the console
// window closed, logoff, shutdown) as the machine meets them: the handler,
// which Windows runs on a thread of its own, only records the first event
// and sets the break event; the machine's waits wait on that event too, and
// the next platform-call boundary runs the int 23h vector, as DOS notices
// Ctrl-Break inside its own functions. A blocking read or write of the main
// thread (standard input, a standard output nobody reads) is cancelled so
// that the run gets there; once the devices are given back, what is still
// being written has a short bound before the process ends.
#pragma once

#include <windows.h>

#include <cstdint>

namespace pc::machine {

// The event the waits add to their handles: set while a break event is
// recorded and not yet taken in.
HANDLE break_event();

// Waits until `handle` is signalled or the monotonic `deadline_ns`
// (INT64_MAX: none) has passed; a break event that comes meanwhile runs the
// int 23h vector at once (which ends the process unless a handler returns).
// True when the handle was signalled, false at the deadline.
bool wait_for_object(HANDLE handle, std::int64_t deadline_ns);

// Monotonic nanoseconds (the performance counter).
std::int64_t monotonic_ns();

}  // namespace pc::machine
