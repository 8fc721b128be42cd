// What a user-mode emulator can't do, found by trying it: a cross build's
// tests run under qemu-user (scripts/test-cross.sh), which lacks a few
// system calls and ioctls that the real kernel has. A test that needs one
// of them is skipped there with the reason in its output (ctest counts it
// as skipped, never as passed); the arm64 guest of the hardware bed shows
// the same behaviour on a real kernel. On a real kernel every probe finds
// the feature and the test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace pc::test {

// Each probe gives "" when this process has the feature, else why not.
// The program's own file: stat of /proc/self/exe names the running file
// (qemu-user translates its readlink but not its stat, so a program can't
// check that the file it found is itself, as -C does).
std::string lacks_own_program_file();
// TIOCGEXCL, the query of a tty's exclusive flag.
std::string lacks_exclusive_flag_query();
// TIOCCBRK, which takes a break off a tty (TIOCSBRK's other half).
std::string lacks_break_clear();
// SIOCOUTQNSD, the bytes a TCP socket has not sent yet.
std::string lacks_unsent_byte_count();
// CMSPAR (mark and space parity) in termios, kept by a tty.
std::string lacks_mark_space_parity();
// The top real-time signal (SIGRTMAX), which qemu-user keeps for itself.
std::string lacks_top_realtime_signals();
// TCP_INFO, a TCP socket's state (the accept queue of a listener among it),
// which qemu-user answers with 4 bytes.
std::string lacks_tcp_info();

}  // namespace pc::test

// Skips the test, saying why, where `probe` finds the feature missing.
#define ROVATEL_SKIP_IF_LACKING(probe)                                     \
  do {                                                                     \
    if (std::string why_lacking = pc::test::probe(); !why_lacking.empty()) \
      GTEST_SKIP() << "under emulation: " << why_lacking;                  \
  } while (false)
