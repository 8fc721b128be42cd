// Timed waits on the DOS time of day (interrupt 21h, function 2Ch).
#pragma once

#include <cstdint>

// Returns when n tenths of a second have passed, counted in hundredths from
// the first reading, one full second for every wrap of the hundredths field.
void wait_tenths(std::uint16_t n);

// Minutes times 60 plus seconds of the DOS time: 0 to 3599 (hours ignored).
std::uint16_t clock_seconds();

// clock_seconds() and the hundredths of the same reading.
struct ClockSecondsReading {
  std::uint16_t seconds = 0;
  std::uint8_t hundredths = 0;
};
ClockSecondsReading read_clock_seconds();

// Rests until input or an interrupt, or until the clock is one hundredth
// short of `ahead` hundredths on from its last reading; nothing for one
// hundredth or less. A wait on the clock sleeps through its time this way
// instead of reading the clock every hundredth, and its last readings,
// each of which waits for the clock's next hundredth, still find the
// hundredth it ends on.
void rest_for_hundredths(std::uint32_t ahead);
// The same for a wait in whole seconds: until the clock, read as `reading`,
// comes to second `second` of the same count (which may run past 3599 into
// the next hour).
void rest_until_clock_second(const ClockSecondsReading& reading, std::uint32_t second);

// Returns once the machine's timer (pc::timer_us) has reached `time_us`, at
// most about 35 minutes ahead, resting meanwhile. A waiter that keeps its
// own timeline of such times does not add the lateness of one wake-up to
// the next wait.
void wait_until_timer(std::uint32_t time_us);
