// The data of a run: each file byte for byte, or standard input as text, sent
// with send_byte and counted on the live line.
#pragma once

// Sends every byte of the file named by run_state.current_name, raw, or
// writes its " missing" line (exit status 2) when it can't be opened. A read
// error ends its data there and writes its " read error, sent in part" line
// (exit status 2).
void send_file();

// Sends standard input as text: a line end (CR LF, or the lone LF of Linux
// text, which the platform gives as CR LF) becomes one blank, 1Ah ends the
// input, and a last line without its end gets a blank too.
void send_standard_input();
