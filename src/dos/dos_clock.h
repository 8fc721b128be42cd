// The DOS time of day (interrupt 21h, function 2Ch): the one reader of the
// clock for ROVATEL's code.
#pragma once

#include <cstdint>

struct DosTime {
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint8_t hundredths = 0;
};

// Reads the clock through registers of its own: the shared register record
// is left as it was.
DosTime read_dos_time();

inline constexpr std::uint32_t hundredths_per_second = 100;
inline constexpr std::uint32_t hundredths_per_day = 24u * 60u * 60u * hundredths_per_second;

// The time of day in hundredths of a second since midnight.
std::uint32_t time_of_day_cs();
