#include "dos/timed_waits.h"

#include <algorithm>

#include "dos/dos_clock.h"
#include "platform/pc.h"

namespace {

constexpr std::uint16_t wait_cap_hundredths = 65000;

std::uint16_t read_hundredths() {
  return read_dos_time().hundredths;
}

}  // namespace

void wait_tenths(std::uint16_t n) {
  std::uint16_t last_reading = read_hundredths();
  std::uint16_t wrap_count = 0;
  std::uint32_t end_point = 10u * n + last_reading;
  if (end_point > wait_cap_hundredths) end_point = wait_cap_hundredths;
  while (static_cast<std::uint32_t>(100u * wrap_count + last_reading) < end_point) {
    // The wraps are counted, so the clock is read again before the next one.
    std::uint32_t left = end_point - (100u * wrap_count + last_reading);
    rest_for_hundredths(std::min<std::uint32_t>(left, 100u - last_reading));
    std::uint16_t reading = read_hundredths();
    if (reading < last_reading) ++wrap_count;
    last_reading = reading;
  }
}

std::uint16_t clock_seconds() {
  return read_clock_seconds().seconds;
}

ClockSecondsReading read_clock_seconds() {
  DosTime time = read_dos_time();
  return ClockSecondsReading{static_cast<std::uint16_t>(time.minutes * 60 + time.seconds),
                             time.hundredths};
}

void rest_for_hundredths(std::uint32_t ahead) {
  if (ahead <= 1) return;
  constexpr std::uint32_t us_per_hundredth = 10000;
  std::uint32_t rest_us = (ahead - 1) * us_per_hundredth;
  pc::rest_until_timer(pc::timer_us() + rest_us);
}

void rest_until_clock_second(const ClockSecondsReading& reading, std::uint32_t second) {
  if (second <= reading.seconds) return;
  rest_for_hundredths((second - reading.seconds) * hundredths_per_second - reading.hundredths);
}

void wait_until_timer(std::uint32_t time_us) {
  while (static_cast<std::int32_t>(time_us - pc::timer_us()) > 0) pc::rest_until_timer(time_us);
}
