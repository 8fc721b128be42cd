/*
 * Gives the driver's globals their start values again.
 */
#include "driver/run_state.h"

#include "driver/live_progress.h"
#include "driver/option_actions.h"

void reset_driver_state() {
  // A leftover line_sequence_failed would end send_files after its first file.
  run_state = RunState{};
  exit_status = status_success;
  make_empty(option_text);
  option_text_cut = false;
  live_progress = LiveProgress{};
}
