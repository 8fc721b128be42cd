// rovatel-remote --replay: plays the far end of a recorded run trace. It
// expects the bytes ROVATEL sent and answers what the device did, each
// answer after the bytes that came before it plus the recorded delay.
#pragma once

#include <string>

#include "remote_line.h"
#include "replay_plan.h"

namespace remote {

// The plan of the trace at `path`; exits with a usage error when it can't
// be read.
replay::Plan read_replay_plan(const std::string& path);

// Plays `plan` on the line; returns the exit status.
int run_replay(Remote& r, replay::Plan plan);

}  // namespace remote
