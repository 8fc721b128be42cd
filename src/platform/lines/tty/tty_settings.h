// The termios side of a tty line: raw mode, and the rate and frame that the
// UART's divisor and LCR ask for. Pure functions on a termios record.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/lines/line.h"

namespace pc::internal {

// Raw mode for ROVATEL's use of `t`: no translation, no kernel flow control
// (ROVATEL does its own), breaks and bad bytes marked (PARMRK), no carrier
// wait (CLOCAL).
void make_raw(termios& t);

// Sets rate (the nearest standard speed; a rate of 0 keeps the speed, as B0
// would hang up), data bits, parity (mark and space through CMSPAR) and stop
// bits in `t`, leaving every other flag as it is.
void apply_frame_settings(termios& t, const LineSettings& settings);

// What the device refused of `asked`, read back in `set` after setting it
// ("the rate of 110 bit/s", "7 data bits", ...), or "" when it took all.
// Without `has_frame` (a pty, which forces 8 data bits without parity) only
// the rate is compared.
std::string refused_setting(const termios& set, const LineSettings& asked, bool has_frame);

// The standard tty speed nearest to `rate_bps`.
std::uint32_t nearest_standard_rate_bps(std::uint32_t rate_bps);

}  // namespace pc::internal
