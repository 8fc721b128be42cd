#include "dos/timed_waits.h"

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
    std::uint16_t reading = read_hundredths();
    if (reading < last_reading) ++wrap_count;
    last_reading = reading;
  }
}

std::uint16_t clock_seconds() {
  DosTime time = read_dos_time();
  return static_cast<std::uint16_t>(time.minutes * 60 + time.seconds);
}

void wait_until_timer(std::uint32_t time_us) {
  while (static_cast<std::int32_t>(time_us - pc::timer_us()) > 0) pc::rest_until_timer(time_us);
}
