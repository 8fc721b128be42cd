// "rovatel --settings": the settings the program file that runs carries
// (those saved with -C, or shipped), so that a user can see them without
// starting the dialogue or a run.
#pragma once

// Writes on standard output, one a line: the program file they are in, the
// rate, parity, data bits, stop bits, port, flow control, and both
// sequences with every byte that could act on a terminal as \xHH. Nothing
// is opened.
void write_settings_list();
