/*
 * Writes the "-v" messages, some of which take two calls to make one line. A file name or
 * "Standard input - " leaves the line open, and the transmitted code ends it: "<ROVATEL: A.TXT - "
 * and then "transmitted>". progress_message_open tells the rest of the program whether such a line
 * is waiting for its end.
 */
#include "driver/progress_messages.h"

#include <string_view>

#include "config/run_options.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "sequence/sequence_report.h"

namespace {

const char* progress_text(std::uint16_t code) {
  switch (code) {
    case progress_connecting:
      return "Trying to connect>\r\n";
    case progress_connected:
      return "Connected>\r\n";
    case progress_transmitted:
      return "transmitted>\r\n";
    case progress_standard_input:
      return "Standard input - ";
    case progress_disconnecting:
      return "Trying to disconnect>\r\n";
    case progress_disconnected:
      return "Disconnected>\r\n";
    default:
      return nullptr;
  }
}

}  // namespace

void show_progress(std::uint16_t code) {
  if (!run_options.verbose) return;
  if (code < progress_connecting || code > progress_file) return;
  if (code != progress_transmitted) pc::dos::write_stdout("<ROVATEL: ");
  // Any other code in range clears the flag; a call that returned above leaves it as it was.
  progress_message_open = code == progress_file || code == progress_standard_input;
  if (code == progress_file) {
    pc::dos::write_stdout_name(as_view(run_state.current_name));
    pc::dos::write_stdout(" - ");
    return;
  }
  const char* text = progress_text(code);
  if (text != nullptr) pc::dos::write_stdout(text);
}
