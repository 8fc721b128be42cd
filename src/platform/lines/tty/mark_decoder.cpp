#include "platform/lines/tty/mark_decoder.h"

namespace pc::internal {
namespace {

constexpr std::uint8_t mark_escape = 0xFF;

}  // namespace

int MarkDecoder::feed(std::uint8_t raw, ReceivedByte out[2]) {
  switch (state) {
    case 1:  // after \377
      state = 0;
      if (raw == mark_escape) {
        out[0] = ReceivedByte{mark_escape, 0};
        return 1;
      }
      if (raw == 0) {
        state = 2;
        return 0;
      }
      // Not a mark (the driver never sends this): both bytes as they are.
      out[0] = ReceivedByte{mark_escape, 0};
      out[1] = ReceivedByte{raw, 0};
      return 2;
    case 2:  // after \377 \0
      state = 0;
      out[0] = raw == 0 ? ReceivedByte{0, lsr_break} : ReceivedByte{raw, marked_error};
      return 1;
    default:
      if (raw == mark_escape) {
        state = 1;
        return 0;
      }
      out[0] = ReceivedByte{raw, 0};
      return 1;
  }
}

}  // namespace pc::internal
