#include "platform/run_steps.h"

namespace pc {

void note_run_step(RunStep /*step*/, std::string_view /*detail*/, std::int64_t /*value*/) {}

}  // namespace pc
