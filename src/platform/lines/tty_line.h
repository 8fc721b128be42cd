// The line backend on a POSIX tty (opened by internal::open_tty_line). Only
// tty_line.cpp touches termios; this header holds the pieces of it that are
// worth testing on their own.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"

struct termios;

namespace pc::internal {

// Sets rate (the nearest standard speed; a rate of 0 keeps the speed, as B0
// would hang up), data bits, parity (mark and space through CMSPAR) and stop
// bits in `t`, leaving every other flag as it is.
void apply_frame_settings(termios& t, const LineSettings& settings);

// The standard tty speed nearest to `rate_bps`.
std::uint32_t nearest_standard_rate_bps(std::uint32_t rate_bps);

// Decodes the marked input stream of a tty in PARMRK mode: "\377\377" is a
// received 0xFF, "\377\0\0" a break (value 0), "\377\0" then x a byte x with
// a parity or framing error, anything else a byte as it is.
struct MarkDecoder {
  // Error bit for a marked byte: line_error_parity when parity is checked,
  // line_error_framing otherwise.
  std::uint8_t marked_error = line_error_framing;
  int state = 0;  // 0 plain, 1 after \377, 2 after \377 \0

  // Takes one raw byte; returns how many received bytes it completes (0 to
  // 2) and puts them in `out`.
  int feed(std::uint8_t raw, ReceivedByte out[2]);
};

}  // namespace pc::internal
