// Ctrl-Break handling for a transfer run: a Ctrl-C (or SIGTERM, SIGHUP)
// gives the port back before the previous handler ends the program.
#pragma once

#include "platform/pc.h"

// The interrupt 23h handler found by install_break_handler; null until then.
extern pc::InterruptHandler saved_break_vector;

// Points interrupt 23h at break_handler, keeping the previous handler.
void install_break_handler();

// Entered through interrupt 23h: closes the port, then passes control to the
// previous handler (which normally ends the program).
void break_handler();
