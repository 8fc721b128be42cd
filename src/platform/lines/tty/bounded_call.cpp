#include "platform/lines/tty/bounded_call.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace pc::internal {
namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
// After the bound the timer goes on firing this often, so that a signal
// that came between two tries of the call cannot leave the next one
// unbounded.
constexpr std::int64_t repeat_ns = 10'000'000;

// The timer's signal: a real-time one nothing else in the process uses.
int bound_signal() {
  return SIGRTMIN;
}

void interrupt_only(int) {}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

timespec timespec_of(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
}

// The handler and mask that let the timer's signal interrupt a call here,
// and what was there before.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = interrupt_only;  // no SA_RESTART: the call returns EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(bound_signal(), &action, &previous_action_);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, bound_signal());
    ::pthread_sigmask(SIG_UNBLOCK, &only, &previous_mask_);
  }
  ~InterruptingSignal() {
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    ::sigaction(bound_signal(), &previous_action_, nullptr);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_action_ {};
  sigset_t previous_mask_{};
};

// A one-shot timer that sends this thread the interrupting signal at the
// bound and every repeat_ns after it, while it lives.
class BoundTimer {
 public:
  explicit BoundTimer(std::int64_t bound_ns) : deadline_ns_(monotonic_ns() + bound_ns) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = bound_signal();
    event._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
      error_ = errno;
      return;
    }
    itimerspec when{};
    when.it_value = timespec_of(bound_ns > 0 ? bound_ns : 1);
    when.it_interval = timespec_of(repeat_ns);
    ::timer_settime(timer_, 0, &when, nullptr);
  }
  ~BoundTimer() {
    if (error_ == 0) ::timer_delete(timer_);
  }
  BoundTimer(const BoundTimer&) = delete;
  BoundTimer& operator=(const BoundTimer&) = delete;

  int error() const { return error_; }
  bool passed() const { return monotonic_ns() >= deadline_ns_; }

 private:
  std::int64_t deadline_ns_;
  timer_t timer_{};
  int error_ = 0;
};

}  // namespace

int call_within(std::int64_t bound_ns, int (*call)(int fd), int fd) {
  InterruptingSignal interrupting;
  BoundTimer timer(bound_ns);
  if (timer.error() != 0) return timer.error();
  int error = 0;
  while (call(fd) != 0) {
    error = errno;
    if (error != EINTR) break;
    if (timer.passed()) {
      error = ETIMEDOUT;
      break;
    }
    error = 0;  // another signal: the bound still runs
  }
  return error;
}

int call_once_within(std::int64_t bound_ns, int (*call)(int fd), int fd) {
  InterruptingSignal interrupting;
  BoundTimer timer(bound_ns);
  if (timer.error() != 0) return call(fd) == 0 ? 0 : errno;
  if (call(fd) == 0) return 0;
  int error = errno;
  return error == EINTR && timer.passed() ? ETIMEDOUT : error;
}

}  // namespace pc::internal
