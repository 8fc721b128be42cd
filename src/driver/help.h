// The questions answered without a run: "--help" (the usage), "--version"
// and "--list" (the serial ports), each only when it is the whole command
// line.
#pragma once

// True when the command tail is exactly " --help", " --version" or
// " --list": the usage, the version or the ports are then on standard output and the run has
// nothing more to do (exit status 0, no device touched, no banner). False for every other command
// line, which is read as options and names as always.
bool answer_lone_question();
