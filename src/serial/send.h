// Sending on the open port, one byte at a time under the run's flow control,
// and switching DTR and break. Each waits as long as its condition takes.
#pragma once

#include <cstdint>

// Waits for the transmitter to be idle and then for flow control ("X":
// until the last XON/XOFF received is XON; "D": until CTS and DSR are both
// on, holding DTR and RTS on), then writes the low byte of `byte`.
void send_byte(std::uint16_t byte);

// Once the last byte has left: bit 0 of `on` 1 raises DTR, 0 drops it.
void set_dtr(std::uint16_t on);

// Once the last byte has left: bit 0 of `on` 1 starts a break (the line
// held at space), 0 ends it.
void set_break(std::uint16_t on);
