// src/driver, the top of ROVATEL's rooms: the run, from the command line to
// the port given back; it sees sequence, serial, config and dos.
// (scripts/check_layout.sh holds the include rules, README.md the map.)
//
// The program run: command line, file search, port set-up, connect
// sequence, the data, disconnect sequence, port given back.
#pragma once

#include <cstdint>

// Runs the whole transfer and leaves its result in exit_status.
void run_transfer();
