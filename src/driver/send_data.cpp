#include "driver/send_data.h"

#include "driver/data_pacing.h"
#include "driver/live_progress.h"
#include "driver/progress_messages.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "platform/run_steps.h"

namespace {

constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t end_of_text = 0x1A;
constexpr std::uint8_t blank = 0x20;
constexpr std::size_t file_buffer_size = 4096;

std::uint8_t file_buffer[file_buffer_size];

// The line ends of a file, for the line sequence: a LF (a CR LF counts
// once, after its LF) and a lone CR, which is known to be lone only once the
// next byte is seen, or the file ends.
struct FileLines {
  bool return_pending = false;
};

// Sends one byte of a file, with the line sequence after a line end; false
// when a line sequence failed (the byte is then not sent).
bool send_file_byte(std::uint8_t byte, FileLines& lines) {
  if (!line_sequence_given()) {
    send_data_byte(byte);
    return true;
  }
  if (lines.return_pending && byte != line_feed && !run_line_sequence()) return false;
  lines.return_pending = byte == carriage_return;
  send_data_byte(byte);
  return byte != line_feed || run_line_sequence();
}

// How the data of a file ended.
enum class FileEnd { whole, read_error, line_sequence_failed };

// Sends the file's bytes up to its end.
FileEnd send_open_file(pc::dos::FileHandle transfer_file) {
  FileLines lines;
  for (;;) {
    std::size_t got = 0;
    if (pc::dos::read_file(transfer_file, file_buffer, file_buffer_size, got) !=
        pc::dos::error_none) {
      return FileEnd::read_error;
    }
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      if (!send_file_byte(file_buffer[i], lines)) return FileEnd::line_sequence_failed;
    }
  }
  if (lines.return_pending && !run_line_sequence()) return FileEnd::line_sequence_failed;
  return FileEnd::whole;
}

const char* file_end_text(FileEnd end) {
  switch (end) {
    case FileEnd::whole:
      return "whole";
    case FileEnd::read_error:
      return "read error";
    case FileEnd::line_sequence_failed:
      break;
  }
  return "line sequence failed";
}

// The blank that stands for a line end, or a lone CR, followed by the line
// sequence; false when that failed.
bool send_input_line_end(std::uint8_t byte) {
  send_data_byte(byte);
  return !line_sequence_given() || run_line_sequence();
}

// Sends standard input up to its end, or up to a line sequence that failed.
void send_input_text() {
  bool taken_since_line_end = false;
  bool held_return = false;  // a CR waiting to see whether a LF follows
  std::uint8_t out_byte = 0;
  while (pc::dos::read_stdin_byte(out_byte)) {
    if (held_return) {
      held_return = false;
      if (out_byte == line_feed) {
        taken_since_line_end = false;
        if (!send_input_line_end(blank)) return;
        continue;
      }
      if (!send_input_line_end(carriage_return)) return;
    }
    if (out_byte == end_of_text) break;
    taken_since_line_end = true;
    if (out_byte == carriage_return) {
      held_return = true;
    } else {
      send_data_byte(out_byte);
    }
  }
  if (held_return && !send_input_line_end(carriage_return)) return;
  if (taken_since_line_end) send_input_line_end(blank);
}

// A line naming the file, whatever "-v" says, and exit status 2.
void report_file_failure(std::string_view what) {
  pc::dos::write_stdout_name(as_view(run_state.current_name));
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
  start_paced_data(as_view(run_state.current_name));
  FileEnd end = send_open_file(transfer_file);
  pc::note_run_step(pc::RunStep::file_end, file_end_text(end), data_bytes_sent());
  end_live_progress();
  // A failed line sequence's report has ended the file's progress message.
  if (end != FileEnd::line_sequence_failed) show_progress(progress_transmitted);
  // A file cut short by a read error is not a success: the remote has only
  // part of it.
  if (end == FileEnd::read_error) report_file_failure(" read error, sent in part\r\n");
  pc::dos::close_file(transfer_file);
}

void send_standard_input() {
  show_progress(progress_standard_input);
  start_input_progress();
  pc::note_run_step(pc::RunStep::file_start, "standard input", -1);
  start_paced_data("standard input");
  send_input_text();
  pc::note_run_step(pc::RunStep::file_end,
                    run_state.line_sequence_failed ? "line sequence failed" : "whole",
                    data_bytes_sent());
  end_live_progress();
  if (!run_state.line_sequence_failed) show_progress(progress_transmitted);
}
