/*
 * Finds the last flow character by scanning only bytes added since the previous call, keeping
 * positions as running counts that removals from the front don't disturb.
 */
#include "platform/lines/flow_char_scan.h"

#include <algorithm>

namespace pc {

std::size_t FlowCharScan::bytes_through_last(const std::deque<ReceivedByte>& queue,
                                             std::uint8_t data_mask) {
  if (data_mask != mask_) {  // other data bits: every byte waiting is looked at again
    mask_ = data_mask;
    scanned_ = taken_;
    through_ = taken_;
  }
  std::uint64_t end = taken_ + queue.size();
  for (std::uint64_t i = std::max(scanned_, taken_); i < end; ++i) {
    std::uint8_t value = queue[static_cast<std::size_t>(i - taken_)].value & mask_;
    if (value == xon_char || value == xoff_char) through_ = i + 1;
  }
  scanned_ = end;
  // A find already taken counts as none: with through_ 7, taken_ 5 gives 2 and taken_ 7 gives 0.
  return through_ > taken_ ? static_cast<std::size_t>(through_ - taken_) : 0;
}

}  // namespace pc
