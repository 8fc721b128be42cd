// The rest's wait on Linux: the lines' descriptors registered once in an
// epoll set (so a rest does not set up a poll of each device every time),
// ppoll() where the set does not serve, the break signals let through. The
// held-back signals' descriptor is in the set too: a signal that comes
// while a line is ready (a server that floods) is let in at that wait's
// end, with no sigpending before every rest.
#include "platform/machine/rest_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/machine/signal_mask.h"
#include "platform/machine/signals.h"

namespace pc::machine {

namespace {

int rest_epoll_fd = -1;
bool epoll_wait_missing = false;        // a kernel without epoll_pwait2: ppoll() instead
std::array<bool, com_count> watched{};  // COMn's descriptor is in the epoll set
bool signal_fd_watched = false;         // the held-back signals' descriptor is in it
// The signals' descriptor's place in the epoll set's data (COM numbers are 1, 2).
constexpr std::uint32_t signal_source = 0;

bool ensure_epoll_set() {
  if (rest_epoll_fd < 0) rest_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  return rest_epoll_fd >= 0;
}

void watch_signal_fd() {
  if (signal_fd_watched || signal_wake_fd() < 0 || !ensure_epoll_set()) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = signal_source;
  signal_fd_watched = epoll_ctl(rest_epoll_fd, EPOLL_CTL_ADD, signal_wake_fd(), &event) == 0;
}

timespec timespec_of(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// The epoll set serves a rest when it holds every line with a descriptor
// and every such line's input ends the rest.
bool epoll_set_serves_rest(const std::array<WaitedLine, com_count>& lines) {
  if (rest_epoll_fd < 0 || epoll_wait_missing) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].line == nullptr || lines[i].line->wait_fd() < 0) continue;
    if (!watched[i] || !lines[i].input_ends_rest) return false;
  }
  return true;
}

// One epoll_pwait2() on the lines; false when the kernel has none.
bool rest_in_epoll(const std::array<WaitedLine, com_count>& lines, const timespec* timeout) {
  std::array<epoll_event, com_count + 1> events{};
  int ready = epoll_pwait2(rest_epoll_fd, events.data(), static_cast<int>(events.size()), timeout,
                           &signal_letting_mask());
  if (ready < 0 && errno == ENOSYS) {
    epoll_wait_missing = true;
    return false;
  }
  bool signal_waiting = false;
  for (int i = 0; i < ready; ++i) {
    auto id = events[static_cast<std::size_t>(i)].data.u32;
    if (id == signal_source) signal_waiting = true;
    if (id < 1 || id > com_count) continue;
    LineBackend* line = lines[id - 1].line;
    if (line != nullptr) line->input_waiting();
  }
  if (signal_waiting) let_in_waiting_signals();
  return true;
}

void rest_in_ppoll(const std::array<WaitedLine, com_count>& lines, const timespec* timeout) {
  std::array<pollfd, com_count + 1> fds{};
  std::array<LineBackend*, com_count + 1> polled{};
  nfds_t count = 0;
  for (const WaitedLine& w : lines) {
    if (w.line == nullptr || !w.input_ends_rest) continue;
    int fd = w.line->wait_fd();
    if (fd < 0) continue;
    polled[count] = w.line;
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (signal_wake_fd() >= 0) fds[count++] = pollfd{signal_wake_fd(), POLLIN, 0};  // no line
  int ready = ppoll(fds.data(), count, timeout, &signal_letting_mask());
  if (ready <= 0) return;
  bool signal_waiting = false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (polled[i] != nullptr) {
      polled[i]->input_waiting();
    } else {
      signal_waiting = true;
    }
  }
  if (signal_waiting) let_in_waiting_signals();
}

}  // namespace

void start_rest_waits() {
  // Rests end at the end of a byte's frame: no timer slack added to them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  wait_for_descriptors_with(internal::wait_for_descriptor);
}

void watch_line(int com, LineBackend& line) {
  int fd = line.wait_fd();
  if (fd < 0) return;
  if (!ensure_epoll_set()) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = static_cast<std::uint32_t>(com);
  watched[static_cast<std::size_t>(com - 1)] =
      epoll_ctl(rest_epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void unwatch_line(int com, LineBackend& line) {
  bool& is_watched = watched[static_cast<std::size_t>(com - 1)];
  if (!is_watched) return;
  epoll_ctl(rest_epoll_fd, EPOLL_CTL_DEL, line.wait_fd(), nullptr);
  is_watched = false;
}

void forget_rest_wait_set() {
  if (rest_epoll_fd >= 0) close(rest_epoll_fd);
  rest_epoll_fd = -1;
  watched.fill(false);
  signal_fd_watched = false;
}

void wait_for_lines(const std::array<WaitedLine, com_count>& lines, std::int64_t wait_ns) {
  watch_signal_fd();
  timespec limit = timespec_of(std::max<std::int64_t>(wait_ns, 0));
  const timespec* timeout = wait_ns == INT64_MAX ? nullptr : &limit;
  if (!epoll_set_serves_rest(lines) || !rest_in_epoll(lines, timeout))
    rest_in_ppoll(lines, timeout);
}

std::int64_t longest_rest_ns() {
  return INT64_MAX;
}

}  // namespace pc::machine
