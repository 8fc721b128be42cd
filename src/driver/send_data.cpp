#include "driver/send_data.h"

#include "driver/banner.h"
#include "driver/live_progress.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "platform/run_steps.h"
#include "serial/send.h"

namespace {

constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t end_of_text = 0x1A;
constexpr std::uint8_t blank = 0x20;
constexpr std::size_t file_buffer_size = 4096;

std::uint8_t file_buffer[file_buffer_size];

// Sends one byte of the data with send_byte and counts it on the live line.
void send_data_byte(std::uint16_t byte) {
  send_byte(byte);
  count_sent_byte();
}

// Sends the file's bytes up to its end; false when a read error ended its
// data before the end.
bool send_open_file(pc::dos::FileHandle transfer_file) {
  for (;;) {
    std::size_t got = 0;
    if (pc::dos::read_file(transfer_file, file_buffer, file_buffer_size, got) !=
        pc::dos::error_none) {
      return false;
    }
    if (got == 0) return true;
    for (std::size_t i = 0; i < got; ++i) send_data_byte(file_buffer[i]);
  }
}

// A line naming the file, whatever "-v" says, and exit status 2.
void report_file_failure(std::string_view what) {
  pc::dos::write_stdout(as_view(run_state.current_name));
  pc::dos::write_stdout(what);
  exit_status = status_name_unmatched;
}

}  // namespace

void send_file() {
  pc::dos::FileHandle transfer_file = -1;
  if (pc::dos::open_file(zero_terminated(run_state.current_name), pc::dos::OpenMode::read,
                         transfer_file) != pc::dos::error_none) {
    report_file_failure(" missing\r\n");
    return;
  }
  show_progress(progress_file);
  start_file_progress(transfer_file);
  pc::note_run_step(
      pc::RunStep::file_start, as_view(run_state.current_name),
      live_progress.total_known ? static_cast<std::int64_t>(live_progress.total_bytes) : -1);
  bool whole = send_open_file(transfer_file);
  pc::note_run_step(pc::RunStep::file_end, whole ? "whole" : "read error", data_bytes_sent());
  end_live_progress();
  show_progress(progress_transmitted);
  // A file cut short by a read error is not a success: the remote has only
  // part of it.
  if (!whole) report_file_failure(" read error, sent in part\r\n");
  pc::dos::close_file(transfer_file);
}

void send_standard_input() {
  show_progress(progress_standard_input);
  start_input_progress();
  pc::note_run_step(pc::RunStep::file_start, "standard input", -1);
  bool taken_since_line_end = false;
  bool held_return = false;  // a CR waiting to see whether a LF follows
  std::uint8_t out_byte = 0;
  while (pc::dos::read_stdin_byte(out_byte)) {
    if (held_return) {
      held_return = false;
      if (out_byte == line_feed) {
        send_data_byte(blank);
        taken_since_line_end = false;
        continue;
      }
      send_data_byte(carriage_return);
    }
    if (out_byte == end_of_text) break;
    taken_since_line_end = true;
    if (out_byte == carriage_return) {
      held_return = true;
    } else {
      send_data_byte(out_byte);
    }
  }
  if (held_return) send_data_byte(carriage_return);
  if (taken_since_line_end) send_data_byte(blank);
  pc::note_run_step(pc::RunStep::file_end, "whole", data_bytes_sent());
  end_live_progress();
  show_progress(progress_transmitted);
}
