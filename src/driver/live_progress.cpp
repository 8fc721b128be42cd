#include "driver/live_progress.h"

#include <algorithm>

#include "config/config_block.h"
#include "platform/run_steps.h"
#include "platform/status_line.h"

namespace {

constexpr std::uint32_t checks_per_second = 8;
constexpr std::uint32_t bits_per_frame = 10;  // start, 8 data bits, stop
constexpr std::string_view input_name = "Standard input";

// Hundredths from `from` to `to`, across midnight.
std::uint32_t elapsed_since(std::uint32_t from, std::uint32_t to) {
  return to >= from ? to - from : to + hundredths_per_day - from;
}

// The line rate of the settings block in bit/s ("110 " is 110), 0 when it
// holds no number.
std::uint32_t line_rate() {
  std::uint32_t rate = 0;
  for (std::uint8_t c : config_block.baud) {
    if (c < '0' || c > '9') break;
    rate = rate * 10 + (c - '0');
  }
  return rate;
}

// About an eighth of a second of bytes at the line's rate, at least one.
std::uint32_t check_interval() {
  std::uint32_t interval = line_rate() / bits_per_frame / checks_per_second;
  return interval > 0 ? interval : 1;
}

void start_counting(std::string_view name, bool may_show, bool total_known,
                    std::uint64_t total_bytes) {
  live_progress = LiveProgress{};
  live_progress.active = true;
  live_progress.may_show = may_show;
  live_progress.total_known = total_known;
  live_progress.total_bytes = total_bytes;
  assign(live_progress.name, name);
  live_progress.check_interval_bytes = check_interval();
  live_progress.next_check_bytes = live_progress.check_interval_bytes;
}

// The file's size now, for a file that grows while it is sent.
void read_file_size_again() {
  LiveProgress& p = live_progress;
  std::uint64_t size = 0;
  if (p.file >= 0 && pc::dos::file_size(p.file, size) == pc::dos::error_none) {
    p.total_bytes = size;
  }
}

void draw(std::uint32_t now_cs) {
  LiveProgress& p = live_progress;
  read_file_size_again();
  std::uint32_t elapsed = elapsed_since(p.started_cs, now_cs);
  pc::status_line(live_progress_text(p, elapsed));
  p.shown = true;
  p.drawn_cs = now_cs;
}

// The clock's turn: the first reading starts the timing; from two seconds
// on, the line is drawn, again at most every quarter second.
void check_clock() {
  LiveProgress& p = live_progress;
  p.next_check_bytes = p.sent_bytes + p.check_interval_bytes;
  std::uint32_t now = time_of_day_cs();
  if (!p.timing) {
    p.timing = true;
    p.started_cs = now;
    p.started_bytes = p.sent_bytes;
    return;
  }
  if (elapsed_since(p.started_cs, now) < live_progress_delay_cs) return;
  if (p.shown && elapsed_since(p.drawn_cs, now) < live_progress_redraw_cs) return;
  draw(now);
}

}  // namespace

std::string live_progress_text(const LiveProgress& progress, std::uint32_t elapsed_cs) {
  std::uint64_t timed_bytes = progress.sent_bytes - progress.started_bytes;
  pc::LiveLineParts parts;
  parts.name = as_view(progress.name);
  parts.sent_bytes = progress.sent_bytes;
  parts.total_known = progress.total_known;
  parts.total_bytes = std::max(progress.total_bytes, progress.sent_bytes);
  parts.rate_bytes_s = elapsed_cs > 0 ? timed_bytes * hundredths_per_second / elapsed_cs : 0;
  if (parts.rate_bytes_s > 0) {
    std::uint64_t left = parts.total_bytes - progress.sent_bytes;
    parts.seconds_left = (left + parts.rate_bytes_s - 1) / parts.rate_bytes_s;
  }
  return pc::live_line_text(parts);
}

void start_file_progress(pc::dos::FileHandle handle) {
  std::uint64_t size = 0;
  bool known = pc::dos::file_size(handle, size) == pc::dos::error_none;
  start_counting(as_view(run_state.current_name), true, known, size);
  if (known) live_progress.file = handle;
}

void start_input_progress() {
  start_counting(input_name, !pc::stdin_is_terminal(), false, 0);
}

void count_sent_byte() {
  LiveProgress& p = live_progress;
  if (!p.active) return;
  ++p.sent_bytes;
  pc::note_run_step(pc::RunStep::data_sent, {}, static_cast<std::int64_t>(p.sent_bytes));
  if (p.may_show && p.sent_bytes >= p.next_check_bytes) check_clock();
}

std::int64_t data_bytes_sent() {
  return static_cast<std::int64_t>(live_progress.sent_bytes);
}

void end_live_progress() {
  if (live_progress.shown) pc::status_clear();
  live_progress.active = false;
  live_progress.shown = false;
}
