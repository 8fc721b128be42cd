// The signal mask of the machine's waits on POSIX (signals.cpp): the break
// signals and SIGCONT, held back outside the waits, let through inside them
// (ppoll, epoll_pwait2).
#pragma once

#include <signal.h>

namespace pc::machine {

const sigset_t& signal_letting_mask();
// A descriptor that is readable while a held-back signal waits (-1 until
// the signals are installed): a wait that watches it learns of a signal that
// came while its other descriptors were ready, which its return would not
// let in; let_in_waiting_signals (signals.h) then lets it in.
int signal_wake_fd();

}  // namespace pc::machine
