#include "driver/run_transfer.h"

#include "driver/run_state.h"

// Placeholder until the transfer driver lands: ends at once with status 0.
void run_transfer() { exit_status = status_success; }
