// The frame part of a Win32 device control block (DCB): what the UART's
// divisor and LCR ask for in the DCB's terms, and the name of a setting the
// driver did not take, for the line that ends the run. Plain values, so the
// mapping is tested without a port.
#pragma once

#include <windows.h>

#include <string>

#include "platform/lines/line.h"

namespace pc::internal {

// Sets rate, data bits, parity and stop bits of `dcb` from `settings` (a
// divisor of 0, which no device takes, as 9600 bit/s). Binary mode; the
// driver's own flow control (CTS, DSR, XON/XOFF) and its error and null
// character handling off: ROVATEL does its flow control itself, and every
// byte, 11h and 13h included, reaches the UART model.
void apply_frame(DCB& dcb, const LineSettings& settings);

// The driver's flow control off, DTR and RTS held at `dtr` and `rts`
// (DTR_CONTROL_ENABLE or _DISABLE: the lines stay as set until the next
// EscapeCommFunction), the rest of `dcb` as it is.
void apply_own_flow_control(DCB& dcb, bool dtr, bool rts);

// The setting of `asked` that `set` (the DCB read back) does not hold, in
// the words of the run's stderr line ("the device refused the rate of 110
// bit/s"), or "" when it holds them all.
std::string refused_frame(const DCB& set, const LineSettings& asked);

// DTR and RTS as a DCB found at open shows them: on unless their control is
// DISABLE (handshake control counts as on).
ModemOutputs outputs_of(const DCB& dcb);

}  // namespace pc::internal
