// The configuration mode: edits the settings in the dialogue and writes the
// saved part of the settings block into the program file "rovatel" in the
// current directory, found there by its marker.
#pragma once

// Opens the program file, shows the banner, runs the dialogue, finds the
// block by its marker and overwrites the 246 bytes behind it, then makes the
// file durable. Reports every outcome on standard output and sets
// run_state.configured on every path.
void save_configuration();
