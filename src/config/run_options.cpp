/*
 * Clears the per-run globals; edits to config_block stay.
 */
#include "config/run_options.h"

#include "config/save_configuration.h"

void reset_config_state() {
  run_options = RunOptions{};
  // save_configuration() sets this even when saving fails.
  configuration_mode_ran = false;
}
