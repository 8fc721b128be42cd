// The program run: command line, file search, port set-up, connect
// sequence, the data, disconnect sequence, port given back.
#pragma once

#include <cstdint>

// Runs the whole transfer and leaves its result in exit_status.
void run_transfer();
