// The start and the end of the process, and what the host side does at the
// machine's waits and ends.
#include "platform/host/process.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "platform/host/keys.h"
#include "platform/host/program_arguments.h"
#include "platform/host/program_file.h"
#include "platform/host/run_display.h"
#include "platform/host/run_trace.h"
#include "platform/host/standard_streams.h"
#include "platform/host/status_line.h"
#include "platform/machine/machine.h"
#include "platform/program.h"
#include "platform/run_steps.h"

namespace pc::internal {
namespace {

std::int64_t next_work_due_ns() {
  return std::min(held_line_due_ns(), run_trace::next_write_due_ns());
}

void ending_by_signal(int signal_number) {
  restore_terminal();
  report_file_cut_short();
  erase_status_line();  // no live line left beside the "^C"
  flush_stdout();
  run_trace::ended_by_signal(signal_number);
}

void give_back_at_exit() {
  detach_all_devices();
  restore_terminal();
  run_trace::finish();
}

}  // namespace

void attend_machine() {
  machine::HostSide host;
  host.error_line = stderr_line;
  host.write_output = flush_stdout;
  host.write_trace_if_due = run_trace::flush_if_due;
  host.after_rest = refresh_held_line;
  host.next_due_ns = next_work_due_ns;
  host.devices_given_back = run_trace::flush;
  host.continued = put_terminal_mode_back;
  host.ending_by_signal = ending_by_signal;
  host.line_opening = run_trace::start_when_line_opens;
  host.crashing = restore_terminal_at_crash;
  machine::serve_host_with(host);
  machine::observe_lines_with(run_trace::hear_line);
  machine::observe_lines_with(internal::hear_line);
}

}  // namespace pc::internal

namespace pc {

void start(int argc, char** argv) {
  internal::open_missing_standard_descriptors();
  internal::remove_program_set_aside();
  internal::set_arguments(internal::program_arguments(argc, argv));
  internal::attend_machine();
  machine::start_clock();
  run_trace::start_from_environment();
  machine::start_real_run();
  std::atexit(internal::give_back_at_exit);
}

void end_process(int status) {
  internal::detach_all_devices();
  internal::restore_terminal();
  internal::flush_stdout();
  run_trace::exit_status(status);
  machine::end_by_stand_in(status, 0);
  std::exit(status);
}

void device_unusable(int com, const std::string& path, const std::string& reason) {
  // A device named by a value of any length shows in one line: cut long.
  constexpr std::size_t shown_path_limit = 120;
  std::string shown =
      path.size() <= shown_path_limit ? path : path.substr(0, shown_path_limit) + "...";
  // A device lost in the middle of a file says where: the line of a
  // signal's end says the same (report_file_cut_short). It starts a line
  // of its own, after a progress message that standard output left open.
  internal::end_open_stdout_line();
  internal::stderr_line("rovatel: COM" + std::to_string(com) + " (" + shown + "): " + reason +
                        internal::file_in_progress_text());
  end_process(status_device_unusable);
}

}  // namespace pc
