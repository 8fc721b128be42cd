#include "platform/testing/test_support.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_io.h"
#include "platform/internal.h"
#include "platform/lines/simulated_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace pc::test {

namespace {

constexpr std::int64_t power_on_time_ns = 12 * 3600 * ns_per_s;

struct SimulatedCom {
  std::unique_ptr<SimulatedRemote::Impl> impl;
  std::unique_ptr<SimulatedLine> line;
  SimulatedRemote remote;
};

std::array<SimulatedCom, machine::com_count> coms;

}  // namespace

void reset_machine() {
  clock::use_virtual(power_on_time_ns);
  machine::reset_devices(true);
  machine::reset_cpu();
  machine::reset_status_reads();
  machine::reset_clock_reading();
  for (SimulatedCom& com : coms) {
    com.line.reset();
    com.impl.reset();
    com.remote.impl = nullptr;
  }
  internal::set_test_io(true);
  internal::set_test_stdin("");
  internal::set_arguments({});
  clear_captures();
}

SimulatedRemote& simulated_line(int com) {
  SimulatedCom& slot = coms[static_cast<std::size_t>(com - 1)];
  slot.impl = std::make_unique<SimulatedRemote::Impl>();
  slot.line = std::make_unique<SimulatedLine>(*slot.impl);
  slot.remote.impl = slot.impl.get();
  machine::set_test_line(com, slot.line.get());
  return slot.remote;
}

std::int64_t now_ns() {
  return clock::now_ns();
}

void set_time(int hours, int minutes, int seconds, int hundredths) {
  std::int64_t time =
      ((hours * 60LL + minutes) * 60 + seconds) * ns_per_s + hundredths * clock::ns_per_hundredth;
  clock::set_virtual_ns(time);
  machine::reset_clock_reading();
}

// Steps from event to event so that everything due on the way happens at
// its own time.
void advance_ns(std::int64_t delta_ns) {
  std::int64_t target = clock::now_ns() + delta_ns;
  for (;;) {
    std::int64_t event = machine::next_event_ns();
    std::int64_t step = event >= 0 && event < target ? event : target;
    if (step > clock::now_ns()) clock::set_virtual_ns(step);
    internal::call_boundary();
    if (step >= target) return;
  }
}

void raise_signal(int signal_number) {
  machine::make_signal_pending(signal_number);
}

void signal_at(std::int64_t time_ns, int signal_number) {
  machine::schedule_signal(time_ns, signal_number);
}

std::string stdout_text() {
  return internal::test_stdout();
}
std::string console_text() {
  return internal::test_console();
}
std::string stderr_text() {
  return internal::test_stderr();
}

void clear_captures() {
  internal::test_stdout().clear();
  internal::test_console().clear();
  internal::test_stderr().clear();
}

void set_stdin(std::string_view bytes) {
  internal::set_test_stdin(bytes);
}

void set_command_tail(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find(' ', at);
    if (end == std::string_view::npos) end = tail.size();
    if (end > at) arguments.emplace_back(tail.substr(at, end - at));
    at = end + 1;
  }
  internal::set_arguments(std::move(arguments));
}

void set_arguments(std::vector<std::string> arguments) {
  internal::set_arguments(std::move(arguments));
}

void set_running_program_file(const std::string& path) {
  internal::test_program_file() = path;
}

}  // namespace pc::test
