// The process under the emulated PC: its start and end (program.h), and the
// host side's procedures put into the machine's seams (HostSide, the line
// observers).
#pragma once

namespace pc::internal {

// Puts the host side's procedures into the machine's seams: the run trace
// and the run display observe the lines, the streams are written
// before the machine waits, the terminal is given back at its ends. Called
// by start and by the test library with each fresh machine.
void attend_machine();

}  // namespace pc::internal
