#include "platform/machine/clock.h"

#include <time.h>

namespace pc::clock {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

bool virtual_mode = false;
std::int64_t virtual_now_ns = 0;
bool real_started = false;
std::int64_t real_start_tod_ns = 0;
std::int64_t real_start_monotonic_ns = 0;

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * ns_per_s + ts.tv_nsec;
}

std::int64_t local_time_of_day_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  std::int64_t day_s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return day_s * ns_per_s + ts.tv_nsec;
}

// The real clock's origin, at its first reading: a run that never reads
// the clock (--version, --help) never reads the time zone.
void start_real_clock() {
  real_start_tod_ns = local_time_of_day_ns();
  real_start_monotonic_ns = monotonic_ns();
  real_started = true;
}

}  // namespace

void use_real() {
  virtual_mode = false;
  real_started = false;
}

void use_virtual(std::int64_t start_ns) {
  virtual_mode = true;
  virtual_now_ns = start_ns;
}

void set_virtual_ns(std::int64_t time_ns) {
  virtual_now_ns = time_ns;
}

bool is_virtual() {
  return virtual_mode;
}

std::int64_t of_monotonic_ns(std::int64_t monotonic) {
  if (!real_started) start_real_clock();
  return real_start_tod_ns + (monotonic - real_start_monotonic_ns);
}

std::int64_t now_ns() {
  if (virtual_mode) return virtual_now_ns;
  if (!real_started) start_real_clock();
  return real_start_tod_ns + (monotonic_ns() - real_start_monotonic_ns);
}

}  // namespace pc::clock
