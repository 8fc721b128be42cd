// The configuration mode: edits the settings in the dialogue and writes the
// saved part of the settings block into the program file, found there by its
// marker: the program file that is running.
#pragma once

// Opens the program file, shows the banner, runs the dialogue, finds the
// block by its marker and overwrites the 246 bytes behind it, then makes the
// file durable. Reports every outcome on standard output (a program file
// that can't be written before the dialogue; the file saved on the line
// after "CONFIGURATION DONE") and sets configuration_mode_ran on every path.
void save_configuration();

// The configuration mode ran in this process: the run sends nothing.
inline bool configuration_mode_ran = false;
