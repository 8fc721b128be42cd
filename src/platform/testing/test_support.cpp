/*
 * Puts the emulated PC and its host streams under a test's control, on a virtual clock. Two shared
 * objects hold the state: coms, with the line attached to each COM port, and captures, with the
 * scripted input and the collected output. reset_machine installs the hooks that read them and
 * discards what was set before, so lines, input and arguments are scripted after it. The platform
 * then calls back into the hooks for streams, lines and the end of the process, and the text
 * accessors hand out copies of what was gathered.
 */
#include "platform/testing/test_support.h"

#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_stand_ins.h"
#include "platform/host/process.h"
#include "platform/host/program_arguments.h"
#include "platform/host/run_trace.h"
#include "platform/host/software_interrupts.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/testing/simulated_line.h"

namespace pc::test {

namespace {

constexpr std::int64_t power_on_time_ns = 12 * 3600 * ns_per_s;

// The line is built on a reference to `impl`, so `impl` is declared first: members are destroyed
// in reverse order, and the line goes before what it refers to.
struct SimulatedCom {
  std::unique_ptr<SimulatedRemote::Impl> impl;
  std::unique_ptr<SimulatedLine> line;
  SimulatedRemote remote;
  LineBackend* attached = nullptr;  // what COMn attaches to at its first touch
};

std::array<SimulatedCom, machine::com_count> coms;

// Looks the port up at call time, so a line attached after reset_machine is still found. COM
// numbers count from 1, the array from 0. `reason` is written only when null is returned.
LineBackend* simulated_line_of(int com, std::string& path, std::string& reason) {
  path = "simulated line";
  LineBackend* line = coms[static_cast<std::size_t>(com - 1)].attached;
  if (line == nullptr) reason = "no simulated line attached";
  return line;
}

// Throwing instead of exiting unwinds the code under test, so its destructors run and the test can
// catch the status and signal.
[[noreturn]] void unwind_to_test(int status, int signal_number) {
  throw ProcessEnded{status, signal_number};
}

// The streams of test mode: scripted standard input, captures for the rest.
struct Captures {
  std::string stdin_bytes;
  std::size_t stdin_next = 0;
  std::string out;
  std::string console;
  std::string err;
  std::string terminal;
  bool terminal_shared = false;
  int terminal_columns = 80;
  std::string program_file;
  std::string system_root;
};

Captures captures;

bool read_test_stdin(std::uint8_t& byte) {
  if (captures.stdin_next >= captures.stdin_bytes.size()) return false;
  byte = static_cast<std::uint8_t>(captures.stdin_bytes[captures.stdin_next++]);
  return true;
}

void capture_stdout(std::string_view text) {
  captures.out.append(text);
  if (captures.terminal_shared) captures.terminal.append(text);
}

void capture_console(std::uint8_t byte) {
  captures.console.push_back(static_cast<char>(byte));
}

void capture_stderr_line(std::string_view text) {
  captures.err.append(text);
  captures.err.push_back('\n');
}

void capture_terminal(std::string_view bytes) {
  captures.terminal.append(bytes);
}

bool stdout_on_test_terminal() {
  return captures.terminal_shared;
}

int test_terminal_columns() {
  return captures.terminal_columns;
}

std::string test_program_file() {
  return captures.program_file;
}

std::string test_system_root() {
  return captures.system_root;
}

// The initialisers go by position and must keep the order of HostStandIns' members. use_stand_ins
// is given this object's address, hence its static lifetime.
const internal::HostStandIns test_stand_ins{
    read_test_stdin,       capture_stdout,    capture_console,
    capture_stderr_line,   capture_terminal,  stdout_on_test_terminal,
    test_terminal_columns, test_program_file, test_system_root};

}  // namespace

void reset_machine() {
  run_trace::finish();  // a trace a test left open ends with it
  clock::use_virtual(power_on_time_ns);
  machine::reset_devices();
  internal::attend_machine();
  machine::look_up_lines_with(simulated_line_of);
  machine::end_processes_with(unwind_to_test);
  machine::reset_cpu();
  machine::reset_status_reads();
  internal::reset_clock_reading();
  // The line goes before the `impl` it refers to. The remote stays in its slot, so a reference
  // kept from simulated_line still names an object, but its `impl` is null until simulated_line is
  // called for that port again.
  for (SimulatedCom& com : coms) {
    com.line.reset();
    com.impl.reset();
    com.remote.impl = nullptr;
    com.attached = nullptr;
  }
  capture_streams(true);
  internal::set_arguments({});
}

SimulatedRemote& simulated_line(int com) {
  SimulatedCom& slot = coms[static_cast<std::size_t>(com - 1)];
  slot.impl = std::make_unique<SimulatedRemote::Impl>();
  slot.impl->clock_ns = clock::now_ns;
  slot.line = std::make_unique<SimulatedLine>(*slot.impl);
  slot.remote.impl = slot.impl.get();
  slot.attached = slot.line.get();
  return slot.remote;
}

// Only the pointer is stored: the caller keeps the line alive for as long as it is attached.
void attach_line(int com, LineBackend* line) {
  coms[static_cast<std::size_t>(com - 1)].attached = line;
}

std::int64_t now_ns() {
  return clock::now_ns();
}

void set_time(int hours, int minutes, int seconds, int hundredths) {
  // 60LL makes the sum 64 bits wide before it is scaled: 12:30:00 is 45,000 s, or
  // 45,000,000,000,000 ns.
  std::int64_t time =
      ((hours * 60LL + minutes) * 60 + seconds) * ns_per_s + hundredths * clock::ns_per_hundredth;
  clock::set_virtual_ns(time);
  internal::reset_clock_reading();
}

// Steps from event to event so that everything due on the way happens at
// its own time.
unsigned long long clock_readings() {
  return internal::clock_readings();
}

void advance_ns(std::int64_t delta_ns) {
  std::int64_t target = clock::now_ns() + delta_ns;
  for (;;) {
    std::int64_t event = machine::next_event_ns();
    // A negative event time means none is due. From 0 to a target of 100 with an event at 40, the
    // steps are 40 and then 100; an event at 100 itself falls into the last step.
    std::int64_t step = event >= 0 && event < target ? event : target;
    // An event already overdue leaves the clock where it is, as time must not run backwards; the
    // boundary call below still runs, even for a delta of 0.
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
  return captures.out;
}
std::string console_text() {
  return captures.console;
}
std::string stderr_text() {
  return captures.err;
}

// The terminal capture, the scripted input and the settings stay.
void clear_captures() {
  captures.out.clear();
  captures.console.clear();
  captures.err.clear();
}

void capture_streams(bool on) {
  // A new Captures also drops the scripted input, the terminal settings, the program file and the
  // system root, so set those after this call.
  captures = Captures{};
  internal::use_stand_ins(on ? &test_stand_ins : nullptr);
}

std::string status_terminal_text() {
  return captures.terminal;
}

void share_terminal_with_stdout(bool shared, int columns) {
  captures.terminal_shared = shared;
  captures.terminal_columns = columns;
}

void set_stdin(std::string_view bytes) {
  captures.stdin_bytes = bytes;
  captures.stdin_next = 0;
  internal::restart_stdin();
}

void set_command_tail(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find(' ', at);
    if (end == std::string_view::npos) end = tail.size();
    // Skips the empty pieces that leading or doubled blanks give: " -v A.TXT" yields an empty
    // piece at 0, then "-v" from 1 to 3 and "A.TXT" from 4 to 9.
    if (end > at) arguments.emplace_back(tail.substr(at, end - at));
    at = end + 1;
  }
  internal::set_arguments(std::move(arguments));
}

void set_arguments(std::vector<std::string> arguments) {
  internal::set_arguments(std::move(arguments));
}

void set_system_root(const std::string& path) {
  captures.system_root = path;
}

void set_running_program_file(const std::string& path) {
  captures.program_file = path;
}

}  // namespace pc::test

namespace pc::test {

std::filesystem::path make_scratch_folder(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  while (true) {
    std::filesystem::path folder =
        base / (std::string(prefix) + "-" + std::to_string(random() % 1'000'000'000));
    // False means the folder already exists, so another number is drawn; other failures throw,
    // which keeps the loop from spinning.
    if (std::filesystem::create_directory(folder)) return folder;
  }
}

void remove_scratch_folder(const std::filesystem::path& folder) {
  internal::close_open_files();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Errors while adding permissions are ignored, but this overload throws, so a folder that can't
  // be removed shows up in the test.
  std::filesystem::remove_all(folder);
}

}  // namespace pc::test
