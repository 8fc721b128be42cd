// The run trace is not in the Windows build yet: a run that asks for one
// says so once on stderr and goes on untraced.
#include "platform/host/run_trace.h"

#include <cstdlib>

#include "platform/host/standard_streams.h"

namespace pc::run_trace {

void start_from_environment() {
  const char* path = std::getenv(environment_name);
  if (path == nullptr || *path == '\0') return;
  internal::stderr_line(std::string("rovatel: ") + environment_name +
                        ": the run trace is not available in the Windows build; the run goes on "
                        "without it");
}

void start_when_line_opens() {}
void start(const std::string& /*path*/) {}
bool pass_over_if_trace(std::string_view /*name*/, const struct stat& /*file*/) {
  return false;
}
void flush() {}
void finish() {}
void flush_if_due() {}
void hear_line(const LineEvent& /*event*/) {}
void run_step(RunStep /*step*/, std::string_view /*detail*/, std::int64_t /*value*/) {}
void exit_status(int /*status*/) {}
void ended_by_signal(int /*signal_number*/) {}

}  // namespace pc::run_trace
