// The signal mask of the machine's waits on POSIX (signals.cpp): the break
// signals and SIGCONT, held back outside the waits, let through inside them
// (ppoll, epoll_pwait2).
#pragma once

#include <signal.h>

namespace pc::machine {

const sigset_t& signal_letting_mask();

}  // namespace pc::machine
