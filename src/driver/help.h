// The questions answered without a run: the option table's whole command
// lines ("--help", the usage; "--version"; "--list", the serial ports;
// "--settings", the settings the program file carries),
// each only when it is the whole command line.
#pragma once

// True when the command tail is exactly one of them: its answer is then on standard output and
// the run has nothing more to do (exit status 0, no device touched, no banner). False for every
// other command line, which is read as options and names as always.
bool answer_lone_question();
