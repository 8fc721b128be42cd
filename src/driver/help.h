// The two questions answered without a run: "--help" (the usage) and
// "--version", each only when it is the whole command line.
#pragma once

// True when the command tail is exactly " --help" or " --version": the usage
// or the version is then on standard output and the run has nothing more
// to do (exit status 0, no device touched, no banner). False for every
// other command line, which is read as options and names as always.
bool answer_help_or_version();
