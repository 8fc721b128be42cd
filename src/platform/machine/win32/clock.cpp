// The machine's one clock on Windows: the local time of day at start
// carried forward by the performance counter (a step of the wall clock
// does not break a time-out), or the tests' virtual clock.
#include "platform/machine/clock.h"

#include <windows.h>

namespace pc::clock {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

bool virtual_mode = false;
std::int64_t virtual_now_ns = 0;
bool real_started = false;
std::int64_t real_start_tod_ns = 0;
std::int64_t real_start_counter_ns = 0;

std::int64_t counter_ns() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::int64_t ticks = now.QuadPart;
  return ticks / frequency * ns_per_s + ticks % frequency * ns_per_s / frequency;
}

std::int64_t local_time_of_day_ns() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  std::int64_t day_s = local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
  return day_s * ns_per_s + local.wMilliseconds * ns_per_ms;
}

}  // namespace

void use_real() {
  virtual_mode = false;
  real_start_tod_ns = local_time_of_day_ns();
  real_start_counter_ns = counter_ns();
  real_started = true;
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

// The lines' own times on Windows are the performance counter's.
std::int64_t of_monotonic_ns(std::int64_t monotonic_ns) {
  if (!real_started) use_real();
  return real_start_tod_ns + (monotonic_ns - real_start_counter_ns);
}

std::int64_t now_ns() {
  if (virtual_mode) return virtual_now_ns;
  if (!real_started) use_real();
  return real_start_tod_ns + (counter_ns() - real_start_counter_ns);
}

}  // namespace pc::clock
