/*
 * Hands each reported step on to the trace, then the display.
 */
#include "platform/run_steps.h"

#include "platform/host/run_display.h"
#include "platform/host/run_trace.h"

namespace pc {

void note_run_step(RunStep step, std::string_view detail, std::int64_t value) {
  // Returns at once while tracing is off.
  run_trace::run_step(step, detail, value);
  internal::show_run_step(step, detail, value);
}

}  // namespace pc
