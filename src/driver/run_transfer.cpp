#include "driver/run_transfer.h"

#include "config/banner.h"
#include "config/config_block.h"
#include "driver/command_line.h"
#include "driver/file_list.h"
#include "driver/help.h"
#include "driver/progress_messages.h"
#include "driver/run_state.h"
#include "driver/send_data.h"
#include "platform/run_steps.h"
#include "sequence/run_sequence.h"
#include "serial/ctrl_break.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/receive_buffer.h"

namespace {

// Lives until the process ends; open_port keeps only its address.
ReceiveBuffer receive_buffer;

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

// Every file in turn, up to a line sequence that failed.
void send_files() {
  do {
    send_file();
    if (run_state.line_sequence_failed) return;
    next_matching_file(run_state.files_done);
  } while (!run_state.files_done);
}

void send_files_or_standard_input() {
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
  } else if (exit_status != status_line_sequence_failed) {
    // After a failed line sequence the status stays 8: the disconnect
    // sequence's own report tells how it went.
    exit_status =
        exit_status == status_connect_failed ? status_both_failed : status_disconnect_failed;
  }
}

}  // namespace

void run_transfer() {
  if (answer_lone_question()) return;
  bool stop = false;
  parse_command_line(stop);
  if (stop) {
    exit_status = status_stopped;
    return;
  }
  if (report_options_after_names()) {
    exit_status = status_stopped;
    return;
  }
  run_state.have_file_list = !is_empty(run_state.file_list);
  if (run_state.have_file_list && !find_first_file()) {
    exit_status = status_nothing_matched;
    return;
  }
  take_over_port();
  if (connect()) send_files_or_standard_input();
  disconnect();
  close_port();
}
