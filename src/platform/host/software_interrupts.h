// The BIOS and DOS services that travel in four register words
// (pc::software_interrupt), served by the host side.
#pragma once

namespace pc::internal {

// Forgets the previous DOS time reading (a fresh machine).
void reset_clock_reading();

}  // namespace pc::internal
