// The one clock of the machine: DOS time of day and every frame time. In a
// real run the local time of day at start carried forward by the monotonic
// clock; in tests a virtual clock that only resting and advance_ns move.
// Times are absolute ns counted from the midnight before the start, so they
// keep growing across midnight; the time of day is that modulo one day.
#pragma once

#include <cstdint>

namespace pc::clock {

inline constexpr std::int64_t ns_per_hundredth = 10'000'000;
inline constexpr std::int64_t ns_per_day = 86'400'000'000'000;

std::int64_t now_ns();
// Real clock only: the machine's time of a CLOCK_MONOTONIC reading (the
// lines' own times).
std::int64_t of_monotonic_ns(std::int64_t monotonic_ns);

bool is_virtual();
void use_real();
void use_virtual(std::int64_t start_ns);
// Virtual clock only: moves to `time_ns` (never used to go back in a run).
void set_virtual_ns(std::int64_t time_ns);

}  // namespace pc::clock
