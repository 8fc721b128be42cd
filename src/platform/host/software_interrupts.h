// The BIOS and DOS services that travel in four register words
// (pc::software_interrupt), served by the host side.
#pragma once

namespace pc::internal {

// Forgets the previous DOS time reading (a fresh machine), and the count.
void reset_clock_reading();

// The DOS time readings since then: how often the program read the clock.
unsigned long long clock_readings();

}  // namespace pc::internal
