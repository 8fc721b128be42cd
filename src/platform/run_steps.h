// One hook through which ROVATEL's code tells the platform of its own steps
// in a run: a sequence command starting and ending, a file starting, each
// byte of its data sent (the count of them, ROVATEL's one count of the
// data) and its end, the send held by flow control and let go again. The platform
// records them in the run trace and shows a held line on the live status
// line; ROVATEL's code only reports, it never asks anything back.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

enum class RunStep : std::uint8_t {
  sequence_command_start,  // detail: the command as written; value: its time limit in ms, or 0
  sequence_command_end,    // detail: the outcome ("ok", "timed out", ...)
  file_start,              // detail: the file's name as shown; value: its size, or -1
  data_sent,               // value: the bytes of the file (or standard input) sent so far
  file_end,                // value: the bytes sent
  flow_held,               // the send waits: detail "XOFF" or "CTS"
  flow_released,           // the wait is over
  sequence_start,          // detail: "connect", "disconnect" or "line N"; value: N, or 0
  sequence_end,            // detail: "ok" or "failed"
};

void note_run_step(RunStep step, std::string_view detail = {}, std::int64_t value = 0);

}  // namespace pc
