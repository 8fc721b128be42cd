/*
 * Takes a run from its arguments to a released port, with early returns for the outcomes that end
 * it before the port is opened. From there control passes in a fixed order through the connect
 * sequence, the data and the disconnect sequence. The file search stays one step ahead of the
 * sending: it leaves a name in run_state.current_name, send_file opens that name, and the next
 * search replaces it. Steps report through exit_status, where a later failure replaces an earlier
 * value, so their order decides the final code.
 */
#include "driver/run_transfer.h"

#include "config/config_block.h"
#include "dos/ctrl_break.h"
#include "driver/banner.h"
#include "driver/command_line.h"
#include "driver/file_list.h"
#include "driver/help.h"
#include "driver/live_progress.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "platform/run_steps.h"
#include "sequence/run_sequence.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/receive_buffer.h"
#include "serial/send.h"

namespace {

constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t end_of_text = 0x1A;
constexpr std::uint8_t blank = 0x20;
constexpr std::size_t file_buffer_size = 4096;

// Lives until the process ends; open_port keeps only its address.
ReceiveBuffer receive_buffer;
std::uint8_t file_buffer[file_buffer_size];

// Looks for the first file; false when no name of the list matched any.
bool find_first_file() {
  make_empty(run_state.current_spec);
  make_empty(run_state.current_name);
  next_matching_file(run_state.files_done);
  return !run_state.files_done;
}

// Reached only once the options and the first search have passed, so a stopped run neither opens
// the port nor shows the banner.
void take_over_port() {
  set_line_parameters();
  open_port(config_block.port, &receive_buffer, receive_buffer_capacity, config_block.flow_control);
  install_break_handler();
  show_banner();
}

// Writes exit_status on failure alone, so a status already set by the first search survives a good
// connect.
bool connect() {
  bool failed = false;
  show_progress(progress_connecting);
  pc::note_run_step(pc::RunStep::sequence_start, "connect");
  run_sequence(config_block.connect_sequence, failed);
  if (failed) exit_status = status_connect_failed;
  return !failed;
}

// find_first_file has already put a name in current_name, so the loop sends before it searches;
// searching first would skip that file.
void send_files() {
  do {
    send_file();
    next_matching_file(run_state.files_done);
  } while (!run_state.files_done);
}

void send_data() {
  show_progress(progress_connected);
  if (run_state.have_file_list) {
    send_files();
  } else {
    send_standard_input();
  }
}

void disconnect() {
  bool failed = false;
  show_progress(progress_disconnecting);
  pc::note_run_step(pc::RunStep::sequence_start, "disconnect");
  run_sequence(config_block.disconnect_sequence, failed);
  if (!failed) {
    show_progress(progress_disconnected);
  } else {
    // A 4 from the connect becomes 6 and any other status becomes 5, so an earlier 2 for an
    // unmatched name is replaced here.
    exit_status =
        exit_status == status_connect_failed ? status_both_failed : status_disconnect_failed;
  }
}

// Sends the file's bytes up to its end, counting them in `sent`; false
// when a read error ended its data before the end.
bool send_open_file(pc::dos::FileHandle transfer_file, std::int64_t& sent) {
  // A short read is not taken as the end, only a read of 0 bytes: 10000 bytes come as 4096, 4096,
  // 1808 and then 0. After an error, `sent` holds the chunks read before it.
  for (;;) {
    std::size_t got = 0;
    if (pc::dos::read_file(transfer_file, file_buffer, file_buffer_size, got) !=
        pc::dos::error_none) {
      return false;
    }
    if (got == 0) return true;
    for (std::size_t i = 0; i < got; ++i) send_counted(file_buffer[i]);
    sent += static_cast<std::int64_t>(got);
  }
}

// Standard input's bytes as sent, for the run trace.
std::int64_t input_bytes_sent = 0;

void send_input_byte(std::uint8_t byte) {
  send_counted(byte);
  ++input_bytes_sent;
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
  // A total of -1 marks a size that is not known, as for standard input.
  pc::note_run_step(
      pc::RunStep::file_start, as_view(run_state.current_name),
      live_progress.total_known ? static_cast<std::int64_t>(live_progress.total_bytes) : -1);
  std::int64_t sent = 0;
  bool whole = send_open_file(transfer_file, sent);
  pc::note_run_step(pc::RunStep::file_end, whole ? "whole" : "read error", sent);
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
  input_bytes_sent = 0;
  bool taken_since_line_end = false;
  bool held_return = false;  // a CR waiting to see whether a LF follows
  std::uint8_t out_byte = 0;
  while (pc::dos::read_stdin_byte(out_byte)) {
    if (held_return) {
      held_return = false;
      if (out_byte == line_feed) {
        send_input_byte(blank);
        taken_since_line_end = false;
        continue;
      }
      send_input_byte(carriage_return);
    }
    // Tested after a held CR has gone out, so "a", CR, 1Ah still sends the CR.
    if (out_byte == end_of_text) break;
    // Set for a held CR too, so input ending in a lone CR gets its closing blank after it.
    taken_since_line_end = true;
    if (out_byte == carriage_return) {
      held_return = true;
    } else {
      send_input_byte(out_byte);
    }
  }
  if (held_return) send_input_byte(carriage_return);
  if (taken_since_line_end) send_input_byte(blank);
  pc::note_run_step(pc::RunStep::file_end, "whole", input_bytes_sent);
  end_live_progress();
  show_progress(progress_transmitted);
}

void run_transfer() {
  if (answer_help_or_version()) return;
  bool stop = false;
  parse_command_line(stop);
  if (stop) {
    exit_status = status_stopped;
    return;
  }
  // Noted before the search takes names off the list; tested later, a used-up list would look like
  // no list and send_data would turn to standard input.
  run_state.have_file_list = !is_empty(run_state.file_list);
  if (run_state.have_file_list && !find_first_file()) {
    exit_status = status_nothing_matched;
    return;
  }
  take_over_port();
  // The disconnect runs after a failed connect as well; only the data is left out.
  if (connect()) send_data();
  disconnect();
  close_port();
}
