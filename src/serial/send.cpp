#include "serial/send.h"

#include "platform/run_steps.h"
#include "platform/uart_registers.h"
#include "serial/port.h"

namespace {

inline constexpr std::uint8_t msr_clear_to_send = pc::msr_cts | pc::msr_dsr;

bool bit0(std::uint16_t word) {
  return (word & 1) != 0;
}

// The XON wait reads only memory: rest until the receive interrupt records
// an XON.
void wait_for_xon() {
  if (serial_state.last_flow_char == xon) return;
  pc::note_run_step(pc::RunStep::flow_held, "XOFF");
  while (serial_state.last_flow_char != xon) pc::rest();
  pc::note_run_step(pc::RunStep::flow_released);
}

// The modem inputs that hold the output, as the live line and the trace
// name them: CTS, DSR or both off.
constexpr const char* holding_line_names[] = {"", "CTS", "DSR", "CTS and DSR"};

int holding_lines(std::uint8_t modem_status) {
  return ((modem_status & pc::msr_cts) == 0 ? 1 : 0) + ((modem_status & pc::msr_dsr) == 0 ? 2 : 0);
}

// Holds DTR and RTS on (also after a DTR drop) until the remote end shows
// CTS and DSR. The hold names the line that holds; when another one takes
// over (CTS back, DSR still off), the hold by the first ends and one by the
// other begins.
void wait_for_cts_and_dsr(const PortEntry& port) {
  int held_by = 0;
  for (;;) {
    std::uint8_t modem_control = pc::in_byte(port.mcr_reg);
    pc::out_byte(port.mcr_reg, modem_control | pc::mcr_dtr | pc::mcr_rts);
    std::uint8_t modem_status = pc::in_byte(port.msr_reg);
    if ((modem_status & msr_clear_to_send) == msr_clear_to_send) break;
    int holding = holding_lines(modem_status);
    if (holding == held_by) continue;
    if (held_by != 0) pc::note_run_step(pc::RunStep::flow_released);
    pc::note_run_step(pc::RunStep::flow_held, holding_line_names[holding]);
    held_by = holding;
  }
  if (held_by != 0) pc::note_run_step(pc::RunStep::flow_released);
}

void wait_for_flow(const PortEntry& port) {
  if (serial_state.flow_mode == flow_xon_xoff) {
    wait_for_xon();
  } else if (serial_state.flow_mode == flow_dtr_cts) {
    wait_for_cts_and_dsr(port);
  }
}

// Until both the holding and the shift register are empty. The loop has no
// rest of its own: a read of LSR that would give what the read before gave,
// nothing having changed in the UART since, rests in the platform until the
// next thing that can change it (the frame's end, line input, a modem
// change), so the wait takes no processor time.
void wait_for_transmitter_idle(const PortEntry& port) {
  while ((pc::in_byte(port.lsr_reg) & pc::lsr_transmitter_idle) != pc::lsr_transmitter_idle) {
  }
}

}  // namespace

// The flow wait comes after the transmitter wait, right before the write:
// an XOFF (or CTS or DSR dropping) that arrives while the previous byte is
// still shifting out holds this byte back, so the line stops within the one
// byte that was in flight.
void send_byte(std::uint16_t byte) {
  const PortEntry& port = *serial_state.current_port;
  wait_for_transmitter_idle(port);
  wait_for_flow(port);
  pc::out_byte(port.data_reg, static_cast<std::uint8_t>(byte & 0xFF));
}

void set_dtr(std::uint16_t on) {
  const PortEntry& port = *serial_state.current_port;
  wait_for_transmitter_idle(port);
  std::uint8_t modem_control = pc::in_byte(port.mcr_reg);
  if (bit0(on)) {
    modem_control |= pc::mcr_dtr;
  } else {
    modem_control &= static_cast<std::uint8_t>(~pc::mcr_dtr);
  }
  pc::out_byte(port.mcr_reg, modem_control);
}

void set_break(std::uint16_t on) {
  const PortEntry& port = *serial_state.current_port;
  wait_for_transmitter_idle(port);
  std::uint8_t line_control = pc::in_byte(port.lcr_reg);
  if (bit0(on)) {
    line_control |= pc::lcr_break;
  } else {
    line_control &= static_cast<std::uint8_t>(~pc::lcr_break);
  }
  pc::out_byte(port.lcr_reg, line_control);
}
