// The program run: command line, file search, port set-up, connect
// sequence, the data, disconnect sequence, port given back.
#pragma once

void run_transfer();
