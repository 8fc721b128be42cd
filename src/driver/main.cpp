// ROVATEL's entry point: starts the emulated PC, runs the transfer and ends
// the process with the run's exit status (DOS function 4Ch).
#include "dos/interrupt_gateway.h"
#include "driver/run_state.h"
#include "driver/run_transfer.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  pc::start(argc, argv);
  run_transfer();
  constexpr std::uint16_t dos_end_process = 0x4C00;
  // The exit code is the low 8 bits of the exit status.
  const auto exit_code = static_cast<std::uint8_t>(exit_status);
  interrupt_registers.ax = static_cast<std::uint16_t>(dos_end_process | exit_code);
  call_interrupt(interrupt_dos);  // ends the process
}
