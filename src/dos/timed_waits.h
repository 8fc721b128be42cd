// Timed waits on the DOS time of day (interrupt 21h, function 2Ch).
#pragma once

#include <cstdint>

// Returns when n tenths of a second have passed, counted in hundredths from
// the first reading, one full second for every wrap of the hundredths field.
void wait_tenths(std::uint16_t n);

// Minutes times 60 plus seconds of the DOS time: 0 to 3599 (hours ignored).
std::uint16_t clock_seconds();

// Returns once the machine's timer (pc::timer_us) has reached `time_us`, at
// most about 35 minutes ahead, resting meanwhile. A waiter that keeps its
// own timeline of such times does not add the lateness of one wake-up to
// the next wait.
void wait_until_timer(std::uint32_t time_us);
