#include "driver/data_pacing.h"

#include <string>

#include "config/run_options.h"
#include "dos/timed_waits.h"
#include "driver/live_progress.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "platform/pc.h"
#include "platform/run_steps.h"
#include "sequence/line_watch.h"
#include "sequence/run_sequence.h"
#include "sequence/sequence_report.h"
#include "serial/line_parameters.h"
#include "serial/send.h"

namespace {

constexpr std::uint32_t us_per_ms = 1000;

// When the next byte of the data may start, on the line's timeline.
struct GapTimeline {
  bool running = false;
  std::uint32_t frame_us = 0;
  std::uint32_t next_start_us = 0;
};

struct PacedData {
  std::string_view name;
  std::uint32_t lines_ended = 0;
  GapTimeline gap;
};

PacedData paced;

// A byte written at most one frame after its start was due follows the
// previous one on the timeline: it counts as started when it was due, the
// time taken to wake up and write it is not added to the next gap. A later
// one (held back by flow control, a wake-up later than a frame) starts a
// new timeline where it was written.
void keep_gap_after_byte() {
  GapTimeline& gap = paced.gap;
  std::uint32_t written_us = pc::timer_us();
  auto late_us = static_cast<std::int32_t>(written_us - gap.next_start_us);
  bool on_timeline = gap.running && late_us <= static_cast<std::int32_t>(gap.frame_us);
  std::uint32_t started_us = on_timeline ? gap.next_start_us : written_us;
  gap.next_start_us = started_us + gap.frame_us + run_options.gap_ms * us_per_ms;
  gap.running = true;
  wait_until_timer(gap.next_start_us);
}

// The one report of a failed line sequence, whatever "-v" says: where in
// the data, and why, with what the device sent last.
void report_line_sequence_failure() {
  end_open_progress_message();
  pc::dos::write_stdout("<<< ROVATEL: Line sequence failed after line ");
  pc::dos::write_stdout(std::to_string(paced.lines_ended));
  pc::dos::write_stdout(" of ");
  pc::dos::write_stdout_name(paced.name);
  pc::dos::write_stdout(": ");
  write_line_sequence_reason();
  pc::dos::write_stdout("; the rest of the data was not sent >>>\r\n");
}

}  // namespace

void start_paced_data(std::string_view name) {
  paced = PacedData{};
  paced.name = name;
  if (run_options.gap_ms > 0) paced.gap.frame_us = frame_time_us();
}

void send_data_byte(std::uint16_t byte) {
  send_byte(byte);
  count_sent_byte();
  if (run_options.gap_ms > 0) keep_gap_after_byte();
}

bool line_sequence_given() {
  return run_options.line_sequence.length > 0;
}

bool run_line_sequence() {
  ++paced.lines_ended;
  std::string step = "line " + std::to_string(paced.lines_ended);
  pc::note_run_step(pc::RunStep::sequence_start, step, paced.lines_ended);
  bool failed = false;
  line_watch.line_sequence = true;
  run_sequence(run_options.line_sequence, failed);
  line_watch.line_sequence = false;
  pc::note_run_step(pc::RunStep::sequence_end, failed ? "failed" : "ok");
  // What the sequence sent is not on the data's timeline.
  paced.gap.running = false;
  if (!failed) return true;
  // No more data follows: the live line goes before the report.
  end_live_progress();
  report_line_sequence_failure();
  run_state.line_sequence_failed = true;
  exit_status = status_line_sequence_failed;
  return false;
}
