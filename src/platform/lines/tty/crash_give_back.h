// The settings of the ttys held, kept where a crash handler can put them
// back: a fixed table written before a port is set up and cleared after it
// is given back, read only with async-signal-safe calls.
#pragma once

#include <termios.h>

namespace pc::internal {

// Keeps `found` (the termios found at attach) for the tty open on `fd`.
void keep_for_crash(int fd, const termios& found);
// The driver's low latency was asked for `fd`: a crash clears it again.
void note_low_latency_asked(int fd);
// Forgets `fd`: it has been given back the ordinary way.
void forget_for_crash(int fd);

}  // namespace pc::internal
