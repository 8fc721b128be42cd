#include "serial/ctrl_break.h"

#include "serial/port.h"

pc::InterruptHandler saved_break_vector = nullptr;

void install_break_handler() {
  saved_break_vector = pc::get_vector(pc::vector_ctrl_break);
  pc::set_vector(pc::vector_ctrl_break, break_handler);
}

void break_handler() {
  close_port();
  // The previous handler runs as if it had been entered directly; if it
  // returns, the run goes on with the port closed.
  if (saved_break_vector != nullptr) saved_break_vector();
}
