// Decodes the marked input stream of a tty in PARMRK mode: "\377\377" is a
// received 0xFF, "\377\0\0" a break (value 0), "\377\0" then x a byte x with
// a parity or framing error, anything else a byte as it is.
#pragma once

#include <cstdint>

#include "platform/lines/line.h"

namespace pc::internal {

struct MarkDecoder {
  // Error bit for a marked byte: lsr_parity_error when parity is checked,
  // lsr_framing_error otherwise.
  std::uint8_t marked_error = lsr_framing_error;
  int state = 0;  // 0 plain, 1 after \377, 2 after \377 \0

  // Takes one raw byte; returns how many received bytes it completes (0 to
  // 2) and puts them in `out`.
  int feed(std::uint8_t raw, ReceivedByte out[2]);
};

}  // namespace pc::internal
